// End-to-end set-up: a zusim per test holding the plain Cortex-M chip with the
// debug-access test program in flash, and the simulated host with ZuRDI.so
// configured for it through config.ini.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rdi_host.h"
#include "sim_client.h"

namespace rditest {

struct program_symbols {
  uint32_t resetHandler, main, flashFunc, ramFunc, writeWatched, writeWatchedEnd, counter, watched, mode;
};

class RdiTarget : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // zusim with the program in flash, extra options appended.
  bool start_sim(const char* core = "m3", const std::vector<std::string>& extra = {});
  // config.ini selecting `device` with `adapter`.
  void configure(const std::string& device, const std::string& adapter = "ZulinkEx", const char* port = "SWD");
  // start_sim, a Cortex-M3 chip, load and open; all required to succeed.
  void open_default(const std::vector<std::string>& extra = {});
  // Runs to main with a breakpoint, so that RAM holds the program's data.
  void run_to_main();
  long long transfers();
  uint32_t pc() { return host_->reg(16); }

  std::unique_ptr<rdihost::RdiHost> host_;
  simtest::ZusimProcess zusim_;
  program_symbols sym_{};
  std::string image_;
};

}  // namespace rditest
