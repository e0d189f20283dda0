// An in-process simulated LM3S target behind a small debug_lowlevel and uplevel
// table of the tests' own, so the flash port runs real Thumb algorithms without
// an adapter. Every halt poll costs 1 ms of a manual clock, so time-outs cost
// no real time and never hang.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/uplevel/uplevel.h"
#include "platform/clock.h"
#include "sim/sim.h"

namespace fptest {

// How the flash port reaches the core in a test.
enum class Access {
  Queued,    // low level with writeCoreRegQueued
  Direct,    // low level without it: writeCoreReg
  Uplevel,   // no low level: the uplevel table's writeReg, run, pollState
};

class SimFlashTarget {
 public:
  // A halted LM3S target; `ramSize` bytes of RAM at 0x20000000 in the device
  // record, whose system reset clock is `clk` (the test algorithm's mode).
  explicit SimFlashTarget(Access access, uint32_t ramSize = 0x8000, uint32_t clk = 0);
  ~SimFlashTarget();

  const uplevel* up() const;
  device_info* device() { return &device_; }
  sim::Target& target() { return *target_; }
  platform::ManualClock& clock() { return clock_; }
  // The mode word the test algorithm reads (the device's system reset clock).
  void set_clk(uint32_t clk) { debug_.systemResetClkFreq = clk; }

  std::vector<uint8_t> read(uint32_t addr, uint32_t length);
  void write(uint32_t addr, const std::vector<uint8_t>& bytes);
  uint32_t reg(uint32_t selector);

  // Register writes the flash port made through writeCoreRegQueued / writeCoreReg.
  int queuedWrites = 0, directWrites = 0;
  // When awayUs is set, a halt poll reads the core's state and the host is then
  // held up for awayUs (a busy machine) while the core runs awayInstructions.
  uint64_t awayUs = 0, awayInstructions = 0;

 private:
  std::unique_ptr<sim::Target> target_;
  platform::ManualClock clock_;
  Access access_;
  debug_setting debug_{};
  jtag_setting jtag_{};
  swd_setting swd_{};
  mem_block flash_{}, ram_{};
  device_info device_{};
};

// Build products of the tests: the test algorithm and its copy without ExecFunction.
std::string test_algo_path();
std::string test_algo_no_exec_path();
std::string lm3s_algo_path();

}  // namespace fptest
