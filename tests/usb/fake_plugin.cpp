// A test plug-in that records what the library does with it in a journal kept
// by the test program (so the record survives the plug-in's unloading).
#include "lowlevel/adapter/adapter_plugin.h"
#include "tests/usb/fake_journal.h"

namespace {
// A distinct handle per plug-in file: the address of this object.
int token;
}

int adapter_connect(int, adapter_handle* handle) {
  ++fake_journal.connects;
  *handle = &token;  // also on failure: the caller owns whatever it got
  return fake_journal.connectResult;
}

void adapter_disconnect(adapter_handle handle) {
  if (handle == nullptr) return;
  ++fake_journal.disconnects;
  fake_journal.lastDisconnected = handle;
}

int adapter_read(adapter_handle handle, uint8_t*, int) { return handle != nullptr ? 1 : 0; }
int adapter_write(adapter_handle handle, const uint8_t*, int) { return handle != nullptr ? 1 : 0; }

#ifndef FAKE_PLUGIN_NO_CLOCK
int adapter_setDbgClock(adapter_handle handle, uint32_t) { return handle != nullptr ? 1 : 0; }
#endif
