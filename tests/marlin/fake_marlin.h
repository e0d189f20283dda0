// A small in-process stand-in for the Mar-Lin adapter and its chip, behind the
// HID transport seam: it decodes the command reports, keeps a log of them and
// models memory, flash, core registers, run control and the breakpoint unit
// well enough for the plug-in's layers to be tested against it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/hid.h"

struct FakeCommand {
  uint8_t seq;
  uint32_t code;
  std::vector<uint32_t> words;  // the record's words after the code
  std::vector<uint8_t> bytes;   // the whole record
};

class FakeMarlin {
 public:
  static constexpr uint32_t kFlashSize = 0x20000;
  static constexpr uint32_t kLdromBase = 0x100000;
  static constexpr uint32_t kLdromSize = 0x1000;
  static constexpr uint32_t kResetPC = 0x100;

  FakeMarlin();

  // Install as the HID backend (only the first of the adapter's IDs answers
  // unless `anyId`); uninstall restores the real backends.
  static void Install(FakeMarlin* fake);
  static void Uninstall();

  // Transport side.
  bool Write(const uint8_t* report, size_t length);
  bool Read(uint8_t* report, size_t length, size_t* got);

  // Target memory as the CPU sees it.
  uint32_t Word(uint32_t addr) const;
  void SetWord(uint32_t addr, uint32_t value);
  uint16_t Half(uint32_t addr) const;
  void SetHalf(uint32_t addr, uint16_t value);
  uint8_t* Flash(uint32_t ispAddr);

  // Commands with this code in the log.
  std::vector<FakeCommand> Sent(uint32_t code) const;
  size_t Count(uint32_t code) const { return Sent(code).size(); }

  // Knobs.
  bool present = true;           // answers OPEN
  bool failWrites = false;       // every report write fails
  bool failReads = false;        // every report read fails
  uint32_t errorNext = 0;        // nonzero: flag the next reply, the error query answers this code
  bool failErrorQuery = false;   // the error query gets no reply
  bool staleBeforeNext = false;  // one reply with an old sequence number before the next reply
  bool shortReplies = false;     // raw-data replies come back one byte short
  int failFlashDataAt = 0;      // this Write_Flash data report (1-based) is refused with error 9
  int comparatorStuck = -1;
  platform::ManualClock* clock = nullptr;  // when set, each report costs a millisecond of it
  // The chip's ISP flash controller.
  uint32_t flashId = 0x00C71280;
  uint32_t configWords[2] = {0xFFFFFF7F, 0x0001F000};  // ISP 0x300000 and 0x300004
  bool ispBusy = false;    // a started command never finishes
  bool ispFail = false;    // every command sets the fail flag
  bool ispenStuck = false; // the ISP enable bit does not take      // this comparator ignores writes
  uint32_t numComparators = 4;
  uint32_t checkConnectByte = 0;  // first byte of the Check_Connect reply
  std::function<void(FakeMarlin&)> onRun;  // a run; default: the core keeps running
  std::function<void(FakeMarlin&, uint32_t kind, uint32_t option)> onReset;

  // State.
  std::vector<FakeCommand> log;
  uint32_t regs[21] = {};
  bool halted = true;
  std::vector<uint32_t> flashModes;
  std::vector<uint8_t> replyLengths;  // bytes of each payload replied

 private:
  void Handle(const std::vector<uint8_t>& record, uint8_t seq);
  void Reply(uint8_t seq, const std::vector<uint8_t>& payload, bool error = false);
  void ReplyWords(uint8_t seq, std::initializer_list<uint32_t> words);
  uint32_t AccessWord(uint32_t addr, uint32_t value, uint32_t keep, uint32_t* before);
  uint8_t ReadByte(uint32_t addr) const;

  std::map<uint32_t, uint32_t> ram_;  // word-addressed memory outside flash
  std::vector<uint8_t> aprom_;
  std::vector<uint8_t> ldrom_;
  std::deque<std::vector<uint8_t>> replies_;
  bool pendingFlashData_ = false;
  uint32_t pendingAddr_ = 0;
  uint32_t pendingLen_ = 0;
  uint32_t lastError_ = 0;
  uint8_t lastSeq_ = 0;
  int flashData_ = 0;
};
