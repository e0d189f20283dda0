// Connecting, resetting and disconnecting through the real plug-in against zusim.
#include <cstdlib>
#include <vector>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"
#include "platform/clock.h"
#include "uplevel_fixture.h"

namespace uplevel_test {
namespace {

class Connect : public UplevelTest {};

TEST_P(Connect, HaltsAtResetAndDisconnectLeavesTheCoreHalted) {
  ASSERT_TRUE(start_sim());
  ASSERT_EQ(bind(), 1);
  EXPECT_EQ(up_->pollState(), UPLEVEL_DISCONNECTED);
  EXPECT_EQ(up_->getStopReason(), STOP_NONE);
  EXPECT_NE(up_->getLowlevel(), nullptr);

  ASSERT_EQ(up_->connect(), 1) << last_error;
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(up_->getStopReason(), STOP_RESET);
  EXPECT_EQ(up_->readReg(15), sym_.resetHandler);  // caught at the reset vector

  const long long before = transfers();
  EXPECT_EQ(up_->connect(), 1);  // already connected: nothing is sent
  EXPECT_EQ(transfers(), before);

  up_->disconnect(0);
  EXPECT_EQ(up_->pollState(), UPLEVEL_DISCONNECTED);
  EXPECT_EQ(up_->getStopReason(), STOP_NONE);
  EXPECT_EQ(adapter_plugin.module, nullptr);
  const long long after = transfers();
  up_->disconnect(0);  // a second disconnect does nothing
  EXPECT_EQ(transfers(), after);

  reopen_lowlevel();
  EXPECT_EQ(up_->getLowlevel()->isHalted(), 1);
  EXPECT_EQ(last_error, 0);
}

TEST_P(Connect, DisconnectWithRunAfterLeavesTheProgramRunningFromReset) {
  connect_default();
  run_to_main();
  // Breakpoints and watchpoints set now must not survive the disconnect.
  ASSERT_EQ(up_->setBreakpoint(sym_.ramFunc), 1);
  ASSERT_EQ(up_->setBreakpoint(sym_.flashFunc), 1);
  const watchpoint w{sym_.watched, 4, 0, WATCH_WRITE};
  ASSERT_EQ(up_->setWatchpoint(&w), 1);
  const uint16_t code = read_raw_half(sym_.ramFunc + 2);
  ASSERT_EQ(read_raw_half(sym_.ramFunc), 0xBE00);  // the target holds the BKPT
  up_->disconnect(1);

  reopen_lowlevel();
  const debug_lowlevel* ll = up_->getLowlevel();
  EXPECT_EQ(ll->isHalted(), 0);
  const uint32_t first = ll->readMem32(sym_.counter);
  uint32_t later = first;
  for (int i = 0; i < 200 && later == first; ++i) later = ll->readMem32(sym_.counter);
  EXPECT_NE(later, first) << "the program does not run";
  // The program itself copied its RAM code again after the reset; no BKPT is
  // left in it, no comparator is armed.
  EXPECT_EQ(ll->readMem16(sym_.ramFunc + 2), code);
  EXPECT_NE(ll->readMem16(sym_.ramFunc), 0xBE00u);
  EXPECT_EQ(ll->readMem32(0xE0001028), 0u);
  EXPECT_EQ(last_error, 0);
}

TEST_P(Connect, FailuresUndoWhatWasOpenedAndLeaveItDisconnected) {
  struct fail_case {
    const char* what;
    device_file dev;
    bool sim;           // a daemon answers
    int32_t expected;   // last_error
  };
  // An IDCODE check against the other core's debugger file fails.
  const char* otherArch = std::string(GetParam().arch) == "Cortex-M3" ? "Cortex-M0" : "Cortex-M3";
  const fail_case cases[] = {
      {"no RAM block", {"NORAM", true, false}, false, ERR_DEVICE_NOT_FOUND},
      {"no flash block", {"NOFLASH", false, true}, false, ERR_DEVICE_NOT_FOUND},
      {"adapter not there", {"TESTCHIP"}, false, ERR_ADAPTER_NOT_FOUND},
      {"IDCODE not expected", {"OTHERCORE", true, true, otherArch}, true, ERR_DEVICE_NOT_FOUND},
  };
  for (const fail_case& c : cases) {
    SCOPED_TRACE(c.what);
    errors_reset();
    zusim_.stop();
    // Without a daemon the simulator link answers that no device is there.
    setenv("TARVEX_SIM", (dir_ + "/nothing.sock").c_str(), 1);
    if (c.sim) {
      ASSERT_TRUE(start_sim());
    }
    ASSERT_EQ(bind(c.dev), 1);
    EXPECT_EQ(up_->connect(), 0);
    EXPECT_EQ(last_error, c.expected);
    EXPECT_EQ(up_->pollState(), UPLEVEL_DISCONNECTED);
    EXPECT_EQ(adapter_plugin.module, nullptr);
    EXPECT_EQ(adapter_plugin.handle, nullptr);
  }
  // A failed connect may simply be tried again.
  errors_reset();
  ASSERT_TRUE(start_sim());
  ASSERT_EQ(bind(), 1);
  EXPECT_EQ(up_->connect(), 1) << last_error;
}

TEST_P(Connect, CoreThatNeverHaltsIsNoConnection) {
  // The reset's thousand looks at a running simulated core are slow; the
  // outcome does not depend on the core.
  if (std::string(GetParam().core) != "m3") GTEST_SKIP() << "covered on the M3";
  platform::ManualClock clock;  // the reset's 1 ms polls cost no real time
  platform::set_clock(&clock);
  ASSERT_TRUE(start_sim({"--fault", "never-halt"}));
  ASSERT_EQ(bind(), 1);
  EXPECT_EQ(up_->connect(), 0);
  EXPECT_EQ(last_error, ERR_RESET_TIMEOUT);
  EXPECT_EQ(up_->pollState(), UPLEVEL_DISCONNECTED);
  EXPECT_EQ(adapter_plugin.module, nullptr);
}

TEST_P(Connect, InitOnALiveConnectionEndsItFirst) {
  connect_default();
  ASSERT_NE(adapter_plugin.module, nullptr);
  ASSERT_EQ(up_->init(device_get(), &setting_), 1);
  EXPECT_EQ(adapter_plugin.module, nullptr);  // adapter closed, plug-in freed
  EXPECT_EQ(up_->pollState(), UPLEVEL_DISCONNECTED);
  EXPECT_EQ(up_->connect(), 1) << last_error;
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
}

TEST_P(Connect, ErasedFlashParksTheCoreOnTheRamStub) {
  ASSERT_TRUE(start_sim({}, /*erased=*/true));
  ASSERT_EQ(bind(), 1);
  ASSERT_EQ(up_->connect(), 1) << last_error;
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(up_->getStopReason(), STOP_RESET);
  const uint32_t stub[] = {0x20000660, 0x2000001D, 0x20000021, 0x20000023, 0x20000025, 0x20000027,
                           0x20000029, 0x47004803, 0xE7FEE7FE, 0xE7FEE7FE, 0x0000E7FE, 0x20000031};
  for (uint32_t i = 0; i < std::size(stub); ++i) EXPECT_EQ(read_raw_word(0x20000000 + 4 * i), stub[i]) << i;
  if (std::string(GetParam().core) == "m3") {
    EXPECT_EQ(read_raw_word(0xE000ED08), 0x20000000u);  // VTOR
  }
}

// The RAM stub's own code on a core that faults on unaligned accesses (the
// Cortex-M0 always, the Cortex-M3 with CCR.UNALIGN_TRP): connect through the
// stub path, then step its reset code, which loads its branch target and
// branches past the stub, without a fault of the core.
TEST_P(Connect, RamStubRunsWithoutAFaultWhenUnalignedAccessesTrap) {
  const bool m3 = std::string(GetParam().core) == "m3";
  ASSERT_TRUE(start_sim(m3 ? std::vector<std::string>{"--unaligned-trap"} : std::vector<std::string>{}));
  ASSERT_EQ(bind({"BX2000"}), 1);
  ASSERT_EQ(up_->connect(), 1) << last_error;
  ASSERT_EQ(read_raw_word(0x2000001C), 0x47004803u) << "the stub is in RAM";
  up_->writeReg(15, 0x2000001C);
  up_->step();
  ASSERT_TRUE(poll_until_halted());
  up_->step();
  ASSERT_TRUE(poll_until_halted());
  EXPECT_EQ(up_->readReg(15), 0x20000030u) << "branched past the stub";
  simtest::SimClient client;
  ASSERT_TRUE(client.connect(zusim_.socket()));
  EXPECT_EQ(simtest::stat(client.stats(), "core_faults"), 0) << "the core faulted";
  up_->disconnect(0);
}

TEST_P(Connect, DeviceNamesChooseTheResetPath) {
  constexpr uint32_t kHardFaultHandler = 0xFFFFFFFF;  // stands for the image's own
  struct name_case {
    const char* name;
    reset_type reset;
    bool stub;
    uint32_t pc;  // where the core stops
  };
  const name_case cases[] = {
      // A RAM stub whatever the flash holds.
      {"BX2000", RESET_SYSTEM, true, 0},
      // Reset with vector catch, then a step from an address that cannot be
      // executed: the step faults and VC_HARDERR halts the core on HardFault
      // entry, at the handler the vector table names.
      {"LPC1227", RESET_SYSTEM, false, kHardFaultHandler},
      // A vector reset becomes a line reset (an ARMv6-M core ignores the first).
      {"lpc1768", RESET_VECTOR, false, sym_.resetHandler},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start_sim());
    ASSERT_EQ(bind({c.name}), 1);
    setting_.resetType = c.reset;
    ASSERT_EQ(up_->connect(), 1) << last_error;
    EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
    if (c.stub) {
      EXPECT_EQ(read_raw_word(0x20000000), 0x20000660u);
    } else if (c.pc == kHardFaultHandler) {
      EXPECT_EQ(up_->readReg(15), read_raw_word(0x0C) & ~1u);
      EXPECT_EQ(up_->readReg(16) & 0x1FFu, 3u) << "IPSR: HardFault";
    } else {
      EXPECT_EQ(up_->readReg(15), c.pc);
    }
    up_->disconnect(0);
  }
}

TEST_P(Connect, ResetHaltStopsAtTheResetVectorAgain) {
  connect_default();
  run_to_main();
  up_->resetHalt();
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(up_->getStopReason(), STOP_RESET);
  EXPECT_EQ(up_->readReg(15), sym_.resetHandler);
}

INSTANTIATE_TEST_SUITE_P(Cores, Connect, ::testing::ValuesIn(kCores));

}  // namespace
}  // namespace uplevel_test
