// Shared set-up of the conformance suites: a zusim per test, the real plug-in
// loaded from the build's output folder, the device database's debug setting,
// and the manual clock so that the low level's waits cost no real time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel_target.h"
#include "platform/clock.h"
#include "zusim_process.h"

namespace conformance {

// Thumb code used by the run-control tests: R0 counts up forever.
//   +0 adds r0, #1 / +2 adds r0, #1 / +4 adds r0, #1 / +6 b +0
inline constexpr uint16_t kCountLoop[] = {0x3001, 0x3001, 0x3001, 0xE7FB};
inline constexpr uint32_t REG_R0 = 0, REG_SP = 13, REG_PC = 15, REG_XPSR = 16;
inline constexpr uint32_t XPSR_THUMB = 0x01000000;

class LowlevelFixture {
 protected:
  // The first binary the suite needs that the build has not made; empty when
  // all are there (the suite skips until the simulator is built).
  static std::string missing_binaries();
  // Starts zusim with the target's options plus `extra`, binds the debug
  // setting; false (with a skip or failure recorded) when it cannot.
  bool bring_up(const lowlevel_target& target, const std::vector<std::string>& extra = {});
  void tear_down();

  // init, open, checkIdcode and powerUp, each required to succeed.
  void connect();
  // Polls isHalted (each poll lets the simulated core run a slice); true once halted.
  bool wait_halted(int polls = 500);
  // Writes the count loop at `addr` (RAM) and points the halted core at it.
  void start_loop_at(uint32_t addr);
  // Programs words into the chip's flash through its flash controller.
  void program_flash(uint32_t addr, const std::vector<uint32_t>& words);
  // A vector table at the start of flash (SP at the top of RAM, reset at
  // flash + 0x100) and the count loop at flash + 0x100.
  void program_boot_image();
  uint32_t boot_pc() const { return target_.flash_base + 0x100; }
  std::vector<uint32_t> boot_words() const;  // initial SP, reset vector
  static std::vector<uint32_t> loop_words();  // kCountLoop as flash words
  bool write_boot_file() const;

  const debug_lowlevel& ll() const { return *target_.table; }

  lowlevel_target target_{};
  const debug_setting* setting_ = nullptr;
  // The setting of a target without a chip file.
  uint32_t own_id_ = 0;
  swd_setting own_swd_{};
  jtag_setting own_jtag_{};
  debug_setting own_setting_{};
  // The scan chain of a target with a chain of its own, and the setting with it.
  std::vector<tap_info> own_taps_;
  jtag_setting own_chain_{};
  debug_setting chain_setting_{};
  // A copy of the setting whose debug port expects another ID.
  debug_setting with_wrong_id(uint32_t wrong);
  uint32_t wrong_id_ = 0;
  std::vector<tap_info> wrong_taps_;
  jtag_setting wrong_jtag_{};
  swd_setting wrong_swd_{};
  std::string flash_file_;
  ZusimProcess zusim_;
  platform::ManualClock clock_;
};

}  // namespace conformance
