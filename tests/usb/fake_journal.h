// The journal the test plug-ins write into, defined by the test program.
#pragma once

struct fake_journal_t {
  int connects;
  int disconnects;
  void* lastDisconnected;
  int connectResult;  // what adapter_connect answers
};

extern "C" __attribute__((visibility("default"))) fake_journal_t fake_journal;
