// Run control: step, run, halt, the run-and-wait operations, two threads on
// one connection, and an adapter pulled while the core runs.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lowlevel/errors.h"
#include "uplevel_fixture.h"

namespace uplevel_test {
namespace {

class Run : public UplevelTest {};

TEST_P(Run, StepRunAndHalt) {
  connect_default();
  run_to_main();
  const long long t = transfers();
  EXPECT_EQ(up_->runToAddress(sym_.main), 1);  // already there: nothing runs
  EXPECT_EQ(transfers(), t);

  up_->step();
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(up_->getStopReason(), STOP_STEP);
  EXPECT_NE(up_->readReg(15), sym_.main);

  // Stepping off an inserted breakpoint leaves it inserted; a lifted one stays lifted.
  ASSERT_EQ(up_->runToAddress(sym_.flashFunc), 1);
  ASSERT_EQ(up_->setBreakpoint(sym_.flashFunc), 1);
  up_->step();
  EXPECT_EQ(up_->readReg(15), sym_.flashFunc + 2);
  EXPECT_EQ(up_->queryBreakpoint(sym_.flashFunc), BP_INSERTED);
  up_->clearBreakpoint(sym_.flashFunc);

  ASSERT_EQ(up_->runToAddress(sym_.ramFunc), 1);
  ASSERT_EQ(up_->setBreakpoint(sym_.ramFunc), 1);
  up_->liftBreakpoint(sym_.ramFunc);
  up_->step();
  EXPECT_EQ(up_->readReg(15), sym_.ramFunc + 2);
  EXPECT_EQ(up_->queryBreakpoint(sym_.ramFunc), BP_LIFTED);

  // The program loops for ever: it runs until halted.
  up_->run();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(up_->pollState(), UPLEVEL_RUNNING);
  up_->halt();
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(up_->getStopReason(), STOP_HALT_REQUEST);

  // A halt asked for before a run is no reason for the run's own stop.
  ASSERT_EQ(up_->setBreakpoint(sym_.flashFunc), 1);
  up_->run();
  ASSERT_TRUE(poll_until_halted());
  EXPECT_EQ(up_->getStopReason(), STOP_BREAK);
  EXPECT_EQ(up_->readReg(15), sym_.flashFunc);
  EXPECT_EQ(last_error, 0);
}

// Runs from a breakpoint go once round the program's loop (one call of each
// function: the counter grows by 3) and stop there again, ten times: a
// comparator in flash and a BKPT in RAM, through both waits; a step from the
// breakpoint moves one instruction.
TEST_P(Run, TenRunsFromABreakpointStopThereTenTimes) {
  connect_default();
  run_to_main();
  for (uint32_t at : {sym_.flashFunc, sym_.ramFunc}) {
    SCOPED_TRACE(at == sym_.flashFunc ? "flash" : "RAM");
    ASSERT_EQ(up_->setBreakpoint(at), 1);
    up_->runUntilHalted();
    ASSERT_EQ(up_->readReg(15), at);
    const uint32_t first = read_word(sym_.counter);
    for (uint32_t round = 1; round <= 10; ++round) {
      if (round % 2) {
        up_->runUntilHalted();
      } else {
        up_->runWithPoll([] {});
      }
      EXPECT_EQ(up_->readReg(15), at) << "round " << round;
      EXPECT_EQ(read_word(sym_.counter), first + 3 * round) << "round " << round;
    }
    up_->step();
    EXPECT_EQ(up_->readReg(15), at + 2);
    EXPECT_EQ(up_->queryBreakpoint(at), BP_INSERTED);
    up_->clearBreakpoint(at);
  }
  EXPECT_EQ(last_error, 0);
}

TEST_P(Run, RunToAddressLeavesBreakpointsAsItFoundThem) {
  connect_default();
  run_to_main();
  EXPECT_EQ(up_->runToAddress(sym_.flashFunc), 1);
  EXPECT_EQ(up_->readReg(15), sym_.flashFunc);
  EXPECT_EQ(up_->getStopReason(), STOP_BREAK);
  EXPECT_EQ(up_->queryBreakpoint(sym_.flashFunc), BP_NONE);

  ASSERT_EQ(up_->setBreakpoint(sym_.ramFunc), 1);
  up_->liftBreakpoint(sym_.ramFunc);
  EXPECT_EQ(up_->runToAddress(sym_.ramFunc), 1);
  EXPECT_EQ(up_->readReg(15), sym_.ramFunc);
  EXPECT_EQ(up_->queryBreakpoint(sym_.ramFunc), BP_LIFTED);
  EXPECT_NE(read_raw_half(sym_.ramFunc), 0xBE00);

  // No breakpoint possible there: refused without running.
  EXPECT_EQ(up_->runToAddress(0x40000000), 0);
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(last_error, 0);
}

// The poll function of runWithPoll: counts its calls and does what the test asks.
std::atomic<int> g_polls{0};
int g_haltAt = 0, g_errorAt = 0;
const uplevel* g_up = nullptr;

void test_poll() {
  const int n = ++g_polls;
  if (n == g_haltAt) g_up->halt();
  if (n == g_errorAt) error_raise(ERR_USB_COMM);
}

TEST_P(Run, RunWithPollEndsOnAHaltFromThePollFunctionOrOnAnError) {
  connect_default();
  run_to_main();
  g_up = up_;
  g_polls = 0;
  g_haltAt = 5;
  g_errorAt = 0;
  error_raise(ERR_USB_COMM);  // an old error does not end the new wait
  up_->runWithPoll(test_poll);
  EXPECT_GE(g_polls, 5);
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(up_->getStopReason(), STOP_HALT_REQUEST);  // the halt request is reported
  EXPECT_EQ(last_error, 0);

  g_polls = 0;
  g_haltAt = 0;
  g_errorAt = 3;
  up_->runWithPoll(test_poll);
  EXPECT_EQ(g_polls, 3);  // stops polling at the next look
  EXPECT_EQ(last_error, ERR_USB_COMM);
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);  // the core is healthy: halted for real
  EXPECT_NE(up_->readReg(15), 0u);

  // Running into a breakpoint.
  errors_reset();
  g_errorAt = 0;
  ASSERT_EQ(up_->setBreakpoint(sym_.ramFunc), 1);
  up_->runWithPoll(test_poll);
  EXPECT_EQ(up_->readReg(15), sym_.ramFunc);
  EXPECT_EQ(up_->getStopReason(), STOP_BREAK);
}

TEST_P(Run, TwoThreadsShareTheConnection) {
  connect_default();
  run_to_main();
  const uint32_t cpuid = std::string(GetParam().core) == "m3" ? 0x411FC231 : 0x410CC200;
  const std::vector<uint8_t> code(image_.begin() + 0x40, image_.begin() + 0x50);
  std::atomic<int> badReads{0}, badStates{0};

  // One thread polls the running core while the other reads memory. (Each
  // look at a running simulated core lets it run a slice: a few dozen rounds.)
  up_->run();
  std::thread poller([&] {
    for (int i = 0; i < 40; ++i)
      if (up_->pollState() != UPLEVEL_RUNNING) ++badStates;
  });
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> raw(code.size());
    up_->readMemRaw(0x40, raw.data(), uint32_t(raw.size()));
    if (raw != code || read_word(0xE000ED00) != cpuid) ++badReads;
  }
  poller.join();
  EXPECT_EQ(badReads, 0);
  EXPECT_EQ(badStates, 0);
  up_->halt();
  ASSERT_EQ(up_->pollState(), UPLEVEL_HALTED);

  // One thread waits for the core while the other halts it; a watchdog
  // disconnects should the wait not end.
  std::atomic<bool> waited{false};
  bool watchdog = false;
  std::thread waiter([&] {
    up_->runUntilHalted();
    waited = true;
  });
  for (int i = 0; i < 2000 && up_->pollState() != UPLEVEL_RUNNING; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < 10; ++i) read_word(0xE000ED00);
  up_->halt();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!waited && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!waited) {
    watchdog = true;
    up_->disconnect(0);
  }
  waiter.join();
  ASSERT_FALSE(watchdog) << "runUntilHalted did not see the halt";
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(up_->getStopReason(), STOP_HALT_REQUEST);
  EXPECT_EQ(last_error, 0);

  // A disconnect from the other thread ends the wait too; should it not, the
  // daemon's end does.
  waited = false;
  std::thread waiter2([&] {
    up_->runToAddress(0x40);  // never reached: the loop calls nothing there
    waited = true;
  });
  for (int i = 0; i < 2000 && up_->pollState() != UPLEVEL_RUNNING; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  up_->disconnect(0);
  const auto deadline2 = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!waited && std::chrono::steady_clock::now() < deadline2)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  watchdog = !waited;
  if (watchdog) zusim_.stop();
  waiter2.join();
  EXPECT_FALSE(watchdog) << "the wait outlived the connection";
  EXPECT_EQ(up_->pollState(), UPLEVEL_DISCONNECTED);
}

TEST_P(Run, PulledAdapterEndsEveryWaitWithAnError) {
  // Count the transfers of a connect, then let the adapter vanish a little later.
  connect_default();
  const long long atConnect = transfers();
  up_->disconnect(0);
  zusim_.stop();
  ASSERT_TRUE(start_sim({"--fault", "pull:" + std::to_string(atConnect + 40)}));
  ASSERT_EQ(bind(), 1);
  ASSERT_EQ(up_->connect(), 1) << last_error;
  ASSERT_EQ(last_error, 0);

  up_->runUntilHalted();
  EXPECT_EQ(last_error, ERR_USB_COMM);
  EXPECT_NE(up_->pollState(), UPLEVEL_HALTED) << "a core nobody could stop is reported halted";
  EXPECT_EQ(up_->runToAddress(sym_.flashFunc), 0);
  g_up = up_;
  g_polls = 0;
  g_haltAt = g_errorAt = 0;
  up_->runWithPoll(test_poll);  // clears the code, then meets the dead adapter again
  EXPECT_EQ(last_error, ERR_USB_COMM);
  up_->disconnect(0);
  EXPECT_EQ(up_->pollState(), UPLEVEL_DISCONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Cores, Run, ::testing::ValuesIn(kCores));

}  // namespace
}  // namespace uplevel_test
