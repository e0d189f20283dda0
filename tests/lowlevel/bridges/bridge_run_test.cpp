// The partner bridge's run-and-wait operations through the real IMarlin
// plug-in against zusim's Mar-Lin adapter: a wait that an error ended reports
// the core halted only when it really is.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/uplevel/uplevel.h"
#include "lowlevel/bridges/uplevel_bridge.h"
#include "platform/paths.h"
#include "sim_client.h"

namespace {

constexpr uint32_t kDhcsr = 0xE000EDF0, kSHalt = 1u << 17;
constexpr uint32_t kLoopAt = 0x20000100;
// movs r0,#1; adds r0,#1; b . (the loop at +4)
const std::vector<uint8_t> kLoop = {0x01, 0x20, 0x01, 0x30, 0xFE, 0xE7};

// adds r0,#1; adds r1,#1; adds r2,#1; b (back to the first): a loop that
// passes its first instruction once per round.
const std::vector<uint8_t> kCountLoop = {0x01, 0x30, 0x01, 0x31, 0x01, 0x32, 0xFB, 0xE7};
constexpr uint32_t kFlashLoopAt = 0x210;

class BridgeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_reset();
    uplevel_bridge_reset();
    platform::set_install_dir_from(std::string(TARVEX_BIN_DIR) + "/");
  }
  void TearDown() override {
    if (up != nullptr) up->disconnect(0);
    uplevel_bridge_reset();
    zusim.stop();
    unsetenv("TARVEX_SIM");
    errors_reset();
  }
  // zusim with a VC7128 chip, the bridge connected and the core halted at a
  // loop in RAM.
  void connect(const std::vector<std::string>& extra = {}) {
    // The flash holds the counting loop at kFlashLoopAt.
    const std::string flashFile = simtest::test_dir() + "/flash.bin";
    {
      std::vector<uint8_t> bytes(0x400, 0xFF);
      std::copy(kCountLoop.begin(), kCountLoop.end(), bytes.begin() + kFlashLoopAt);
      std::ofstream(flashFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    std::vector<std::string> args = {"--chip", "VC7128", "--flash-file", flashFile};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(zusim.start(args)) << zusim.output();
    setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
    up = uplevel_find("Mar-Lin", "Cortex-M0");
    ASSERT_NE(up, nullptr);
    device.name = "VC7128";
    device.flashCount = 1;
    device.flashBlocks = &flash;
    device.ramCount = 1;
    device.ramBlocks = &ram;
    ASSERT_EQ(up->init(&device, &setting), 1) << last_error;
    ASSERT_EQ(up->connect(), 1) << last_error;
    up->writeMemRaw(kLoopAt, kLoop.data(), uint32_t(kLoop.size()));
    up->writeReg(16, 0x01000000);
    up->writeReg(15, kLoopAt);
  }
  // HID reports the adapter exchanged so far.
  long long reports() {
    simtest::SimClient client;
    if (!client.connect(zusim.socket())) return -1;
    const std::string stats = client.stats();
    return simtest::stat(stats, "reports_in") + simtest::stat(stats, "reports_out");
  }
  // What the core itself says.
  bool core_halted() {
    uint8_t b[4] = {};
    up->readMemRaw(kDhcsr, b, 4);
    return (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24) & kSHalt;
  }

  simtest::ZusimProcess zusim;
  const uplevel* up = nullptr;
  mem_block flash{"IROM", 0x00000000, 0x20000, MEM_EXECUTE | MEM_READ};
  mem_block ram{"IRAM", 0x20000000, 0x4000, MEM_EXECUTE | MEM_READ | MEM_WRITE};
  device_info device{};
  adapter_setting setting{};
};

int g_polls = 0;
int g_errorAt = 0;

// The poll function of runWithPoll: raises an error at the asked call.
void error_poll() {
  if (++g_polls == g_errorAt) error_raise(ERR_USB_COMM);
}

// Each run-and-wait operation ended by an error while the core loops: the
// bridge stops the core and reports the state it really has.
TEST_F(BridgeRun, AnErrorEndsTheWaitWithTheCoreReallyHalted) {
  connect();
  struct Case {
    const char* name;
    void (*run)(const uplevel* up);
  } cases[] = {
      {"runWithPoll", [](const uplevel* u) { u->runWithPoll(error_poll); }},
      {"runUntilHalted", [](const uplevel* u) { u->runUntilHalted(); }},
      {"runToAddress", [](const uplevel* u) { EXPECT_EQ(u->runToAddress(kLoopAt + 2), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    up->writeReg(15, kLoopAt + 4);  // the loop: nothing but an error or a halt ends the wait
    errors_reset();
    g_polls = 0;
    g_errorAt = 3;
    // runWithPoll clears the code itself; the other two end on the code already there.
    error_raise(ERR_USB_COMM);
    c.run(up);
    EXPECT_EQ(last_error, ERR_USB_COMM);
    EXPECT_TRUE(core_halted()) << "the bridge left the core running";
    EXPECT_EQ(up->pollState(), UPLEVEL_HALTED);
    EXPECT_EQ(up->readReg(15), kLoopAt + 4);
  }
}

// The adapter pulled while the core runs: the bridge cannot stop the core, so
// it must not report it halted.
TEST_F(BridgeRun, AnAdapterPulledWhileTheCoreRunsLeavesItNotHalted) {
  connect();
  const long long atSetup = reports();
  up->disconnect(0);
  zusim.stop();
  // The run goes out, then the adapter vanishes.
  connect({"--fault", "pull:" + std::to_string(atSetup + 2)});
  ASSERT_EQ(reports(), atSetup);
  errors_reset();
  g_polls = 0;
  g_errorAt = 3;
  up->runWithPoll(error_poll);
  EXPECT_EQ(last_error, ERR_USB_COMM);
  EXPECT_NE(up->pollState(), UPLEVEL_HALTED) << "a core nobody could stop is reported halted";
  EXPECT_EQ(up->readReg(15), 0u) << "registers of a core that was not halted";
  error_raise(ERR_USB_COMM);
  EXPECT_EQ(up->runToAddress(kLoopAt + 2), 0);
  EXPECT_NE(up->pollState(), UPLEVEL_HALTED);
}

// The adapter pulled while the core runs after "Go": the wait ends with the
// adapter's failure instead of looking for ever, and neither the wait nor a
// later halt reports a core halted that nobody could stop.
TEST_F(BridgeRun, AnAdapterPulledDuringGoEndsTheWaitWithTheAdaptersFailure) {
  connect();
  const long long atSetup = reports();
  up->disconnect(0);
  zusim.stop();
  // The PC read and the run go out, then the adapter vanishes.
  connect({"--fault", "pull:" + std::to_string(atSetup + 4)});
  ASSERT_EQ(reports(), atSetup);
  up->writeReg(15, kLoopAt + 4);
  errors_reset();
  auto wait = std::async(std::launch::async, [this] { up->runUntilHalted(); });
  if (wait.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "runUntilHalted still waits with the adapter gone";
    up->halt();  // ends the wait
  }
  wait.get();
  EXPECT_EQ(last_error, ERR_USB_COMM);
  EXPECT_NE(up->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(up->readReg(15), 0u);
  up->halt();
  EXPECT_NE(up->pollState(), UPLEVEL_HALTED) << "a halt nobody could send reported done";
  EXPECT_EQ(up->readReg(15), 0u) << "registers of a core that was not halted";
  EXPECT_EQ(last_error, ERR_USB_COMM);
}

// Runs that start at a breakpoint really run: each goes once round the loop
// and stops at the breakpoint again, with nothing but the run itself between
// the step off the breakpoint and the run (no register read refreshing the PC);
// a step from it moves one instruction.
TEST_F(BridgeRun, ARunFromABreakpointGoesOnceRoundTheLoop) {
  connect();
  up->writeMemRaw(kLoopAt, kCountLoop.data(), uint32_t(kCountLoop.size()));
  struct Case {
    const char* name;
    uint32_t at;
  } places[] = {{"RAM", kLoopAt}, {"flash", kFlashLoopAt}};
  for (const Case& place : places) {
    SCOPED_TRACE(place.name);
    up->writeReg(0, 0);
    up->writeReg(1, 0);
    up->writeReg(15, place.at);
    ASSERT_EQ(up->setBreakpoint(place.at), 1);
    for (uint32_t round = 1; round <= 10; ++round) {
      up->runUntilHalted();
      EXPECT_EQ(up->readReg(15), place.at) << "round " << round;
      EXPECT_EQ(up->readReg(0), round) << "round " << round;
    }
    // The other two waits from the breakpoint.
    up->runWithPoll([] {});
    EXPECT_EQ(up->readReg(15), place.at);
    EXPECT_EQ(up->readReg(0), 11u);
    EXPECT_EQ(up->runToAddress(place.at + 4), 1);
    EXPECT_EQ(up->readReg(15), place.at + 4);
    EXPECT_EQ(up->readReg(1), 12u);
    EXPECT_EQ(up->runToAddress(place.at), 1);
    EXPECT_EQ(up->readReg(0), 12u);
    // A step from the breakpoint: one instruction, the breakpoint still in.
    up->step();
    EXPECT_EQ(up->readReg(15), place.at + 2);
    EXPECT_EQ(up->readReg(0), 13u);
    EXPECT_EQ(up->queryBreakpoint(place.at), BP_INSERTED);
    up->clearBreakpoint(place.at);
    EXPECT_EQ(last_error, 0);
  }
}

// A session end that cannot take its breakpoints out of the flash, or put
// back the page it was rewriting: the bridge raises the adapter's failure, and
// the lines it keeps with it name every flash address that was left changed.
TEST_F(BridgeRun, ACleanUpThatLeavesTheFlashChangedRaisesAndNamesWhatIsLeft) {
  const std::string flashFile = simtest::test_dir() + "/flash.bin";
  auto session = [this] {
    up->writeReg(15, kFlashLoopAt);
    // Six breakpoints for four comparators: two go into the flash page at 0x200.
    for (uint32_t a : {0x300u, 0x340u, 0x380u, 0x3C0u, 0x3E0u, kFlashLoopAt + 4}) EXPECT_EQ(up->setBreakpoint(a), 1);
    up->runUntilHalted();
    EXPECT_EQ(up->readReg(15), kFlashLoopAt + 4);
  };
  auto flash = [&] {
    std::vector<uint8_t> bytes(0x400, 0);
    std::ifstream(flashFile, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), long(bytes.size()));
    return bytes;
  };
  connect();
  session();
  const long long from = reports();
  up->disconnect(0);
  const long long to = reports();
  EXPECT_EQ(last_error, 0);
  EXPECT_STREQ(last_error_leftBehind(), "");
  const std::vector<uint8_t> program = flash();
  int changedRuns = 0, pageRuns = 0;
  for (const char* kind : {"pull", "hang"}) {
    for (long long at = from + 1; at < to; at += 5) {
      const std::string fault = std::string(kind) + ":" + std::to_string(at);
      SCOPED_TRACE(fault);
      zusim.stop();
      connect({"--fault", fault});
      errors_reset();
      session();
      ASSERT_EQ(last_error, 0) << "the fault struck before the disconnect";
      up->disconnect(0);
      const std::vector<uint8_t> now = flash();
      const std::string left = last_error_leftBehind();
      bool changed = false;
      for (uint32_t a = 0; a < now.size(); ++a) {
        if (now[a] == program[a]) continue;
        changed = true;
        char bp[16], page[48];
        std::snprintf(bp, sizeof bp, "0x%08x", a & ~1u);
        std::snprintf(page, sizeof page, "flash page 0x%08x not restored", a & ~511u);
        EXPECT_TRUE(left.find(bp) != std::string::npos || left.find(page) != std::string::npos)
            << std::hex << a << " is not named in \"" << left << "\"";
      }
      if (!changed) continue;
      ++changedRuns;
      if (left.find("not restored") != std::string::npos) ++pageRuns;
      EXPECT_EQ(last_error, ERR_USB_COMM);
    }
  }
  EXPECT_GT(changedRuns, 0) << "no fault left the flash changed";
  EXPECT_GT(pageRuns, 0) << "no fault left a page erased";
}

}  // namespace
