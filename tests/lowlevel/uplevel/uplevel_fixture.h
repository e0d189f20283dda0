// Shared set-up of the debug-access suites: a zusim per test holding the
// plain Cortex-M chip (M3 or M0) with the test program in its flash, a device
// database of the test's own naming that chip, and the generic table bound
// to the real ZulinkEx plug-in and USB driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lowlevel/uplevel/adapter_setting.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/uplevel/uplevel.h"
#include "sim_client.h"

namespace uplevel_test {

// The simulated core and the debugger file that describes it.
struct core_case {
  const char* name;      // test-name suffix
  const char* core;      // zusim --core
  const char* arch;      // debug setting's core name
  uint32_t dwtComparators;
  uint32_t fpbComparators;
};
void PrintTo(const core_case& c, std::ostream* os);
extern const core_case kCores[2];

// Addresses of the test program's symbols (Thumb bit cleared).
struct program_symbols {
  uint32_t resetHandler, main, flashFunc, ramFunc, writeWatched, readWatched;
  uint32_t writeWatchedEnd, readWatchedEnd;
  uint32_t counter, watched, mode;
  uint32_t ramFuncImage;  // where the flash image holds the RAM code
};

// One chip file of the test's device database.
struct device_file {
  std::string name;  // also the file name
  bool flash = true, ram = true;
  const char* debugger = nullptr;  // debugger file name; default: the core's own
};

class UplevelTest : public ::testing::TestWithParam<core_case> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts zusim (the program in flash unless `erased`), with extra options.
  bool start_sim(const std::vector<std::string>& extra = {}, bool erased = false);
  // Loads the chip `dev` (written into the test's database) for the current
  // core, and binds the generic table; 1 when init succeeded.
  int bind(const device_file& dev = {"TESTCHIP"});
  // start_sim, bind and connect, all required to succeed.
  void connect_default();
  // Runs to main, so that RAM holds the program's code and data.
  void run_to_main();

  // The low level alone, opened and powered up again after a disconnect, to
  // look at the target as the connection left it.
  void reopen_lowlevel();

  // Bulk transfers the daemon counted so far.
  long long transfers();
  // Polls the state until the core halted; false after `polls` looks.
  bool poll_until_halted(int polls = 20000);

  std::vector<uint8_t> read_mem(uint32_t addr, uint32_t len);  // through readMem
  std::vector<uint8_t> read_raw(uint32_t addr, uint32_t len);  // through readMemRaw
  uint32_t read_word(uint32_t addr);          // through readMem
  uint32_t read_raw_word(uint32_t addr);      // through readMemRaw
  uint16_t read_raw_half(uint32_t addr);
  void write_word(uint32_t addr, uint32_t v); // through writeMem

  const uplevel* up_ = nullptr;
  adapter_setting setting_{};
  program_symbols sym_{};
  std::vector<uint8_t> image_;  // the flash image
  std::string dir_;
  simtest::ZusimProcess zusim_;
};

}  // namespace uplevel_test
