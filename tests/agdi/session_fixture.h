// A debugging session through the simulated host: an installation folder, a
// project naming the LM3S1435, zusim serving that chip, and tarvex-agdi.so
// loaded by the host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agdi_host.h"
#include "sim_client.h"

namespace agdi_test {

std::string read_text(const std::string& path);
std::vector<uint8_t> read_bytes(const std::string& path);
void write_text(const std::string& path, const std::string& text);

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts zusim for the chip; false when it did not come up.
  bool startSim(const std::vector<std::string>& extra = {});
  // The option string a host would store for these settings.
  std::string options(const std::string& extra = "") const;
  // EnumUvARM7 alone with the project and `opts`; its answer.
  uint32_t enumerate(const std::string& opts);
  // The host's start of debugging with the project and `opts`: EnumUvARM7,
  // then the pointers and the callback, then AG_INITFEATURES.
  agdi_host::Host::StartAnswers startDebugging(const std::string& opts, bool withCallback = true);
  // zusim, then startDebugging with both answers asserted: a halted session.
  void startSession(const std::string& extraOptions = "");
  // Programs blinky through the FLM (erase + load), resets and asserts it all worked.
  void downloadBlinky();

  // Texts the headless prompter logged (boxes, dialogs, progress).
  std::vector<std::string> prompts() const;

  uint32_t readWord(uint32_t addr);
  // AG_GoStep(code) bounded: a run still going after 10 s is halted from
  // another thread and the test fails, so that no run waits for ever.
  uint32_t goStepBounded(uint16_t code, agdi_addr* addr);
  uint32_t symbol(const char* name);

  std::string dir_, root_, project_, flm_, plainFlm_;
  agdi_host::Host host_;
  simtest::ZusimProcess sim_;
};

}  // namespace agdi_test
