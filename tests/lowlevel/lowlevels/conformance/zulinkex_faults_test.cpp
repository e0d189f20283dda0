// The ZulinkEx SWD low level when the adapter or the target misbehaves
// (faults injected by zusim): the error codes of the library, never a hang,
// never data that did not come from the target.
#include <gtest/gtest.h>

#include "conformance_fixture.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_zulinkex_swd.h"

using namespace cortexm;

namespace conformance {
namespace {

constexpr uint32_t kKnown = 0x600DF00D;

class ZulinkExFaults : public LowlevelFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = missing_binaries(); !missing.empty())
      GTEST_SKIP() << "the simulator is not built yet (" << missing << ")";
  }
  void TearDown() override { tear_down(); }

  void start(const std::string& fault) { ASSERT_TRUE(bring_up(lowlevel_targets().front(), {"--fault", fault})); }
  uint32_t known_addr() const { return target_.ram_base + 0x40; }

  // Reads the known word `reads` times. Every read gives the word, or it
  // fails with error 6 and 0xFFFFFFFF; returns how many failed.
  int read_known(int reads) {
    int failed = 0;
    for (int i = 0; i < reads; ++i) {
      errors_reset();
      const uint32_t v = ll().readMem32(known_addr());
      if (v == kKnown && last_error == 0) continue;
      EXPECT_EQ(v, 0xFFFFFFFFu) << "read " << i << ": data that did not come from the target";
      EXPECT_EQ(last_error, ERR_USB_COMM) << "read " << i;
      ++failed;
    }
    return failed;
  }
};

// The adapter disappears after some transfers: every operation fails with
// error 6, the core never reads as halted, and nothing waits for ever.
TEST_F(ZulinkExFaults, PulledAdapter) {
  start("pull:120");
  connect();
  ll().writeMem32(known_addr(), kKnown);
  int reads = 0;
  while (reads < 200 && read_known(1) == 0) ++reads;
  ASSERT_LT(reads, 200) << "the adapter was never pulled";
  EXPECT_EQ(read_known(5), 5);
  errors_reset();
  EXPECT_EQ(ll().isHalted(), 0);
  EXPECT_EQ(ll().resetHalt(RESET_SYSTEM), 0);
  EXPECT_EQ(ll().readIdcode(), 0xFFFFFFFFu);
  EXPECT_EQ(ll().checkIdcode(), 0);
  EXPECT_EQ(last_error, ERR_USB_COMM);
  ll().close();
  EXPECT_EQ(adapter_plugin.handle, nullptr);
}

// Replies lost or cut short once: that read fails with error 6, and the
// connection goes on in step afterwards.
TEST_F(ZulinkExFaults, LostAndShortReplies) {
  for (const char* fault : {"no-reply:60", "short-reply:60"}) {
    SCOPED_TRACE(fault);
    tear_down();
    start(fault);
    connect();
    ll().writeMem32(known_addr(), kKnown);
    EXPECT_EQ(read_known(60), 1);
    EXPECT_EQ(read_known(10), 0);
  }
}

// The adapter retries WAIT answers itself; within its retries nothing shows.
TEST_F(ZulinkExFaults, WaitStormWithinTheAdapterRetries) {
  start("wait-storm:40");
  connect();
  ll().writeMem32(known_addr(), kKnown);
  EXPECT_EQ(read_known(10), 0);
  EXPECT_EQ(ll().readIdcode(), target_.expected_id);
}

// A storm longer than the adapter's retries while connecting: the adapter
// gives up on a few accesses and flags them in its status word; the reads that
// lost them go out again, nothing hangs, and the link works afterwards.
TEST_F(ZulinkExFaults, LongWaitStormEndsAndTheLinkRecovers) {
  start("wait-storm:200");
  connect();
  ll().writeMem32(known_addr(), kKnown);
  EXPECT_EQ(read_known(10), 0);
  EXPECT_EQ(ll().readIdcode(), target_.expected_id);
  EXPECT_LE(ll().getHwBreakpointCount(), uint32_t(ZX_FPB_ENTRIES));
}

// A failed AP access leaves STICKYERR: the adapter flags the access, so the
// read that carried it gives nothing and names the debug port; clearSticky
// reports the flag and clears it, and the link works again.
TEST_F(ZulinkExFaults, StickyErrorIsReportedAndCleared) {
  start("sticky-error");
  ASSERT_EQ(ll().init(setting_), 1);
  ASSERT_EQ(ll().open(target_.clock_hz), 1);
  ASSERT_EQ(ll().checkIdcode(), 1);
  EXPECT_EQ(ll().powerUp(), 0);  // its FP_CTRL read struck the fault
  EXPECT_EQ(last_error, ERR_TARGET_CONNECT);
  const uint32_t first = ll().clearSticky();
  EXPECT_NE(first & 0x20, 0u) << std::hex << first;
  EXPECT_EQ(ll().clearSticky() & 0x32, 0u);
  errors_reset();
  ASSERT_EQ(ll().powerUp(), 1);
  ll().writeMem32(known_addr(), kKnown);
  EXPECT_EQ(read_known(3), 0);
}

// WAIT storms longer than the adapter's retries, struck at points spread over
// words written and read back in turn: a read gives the word just written or
// fails naming the debug port (a write before it was dropped); it never gives
// a word the target does not hold.
TEST_F(ZulinkExFaults, DroppedAccessesAreNamedNeverRead) {
  int named = 0;
  for (int at = 30; at < 36; ++at) {
    for (const int storm : {300, 5000}) {
      const std::string fault = "wait-storm:" + std::to_string(storm) + "@" + std::to_string(at);
      SCOPED_TRACE(fault);
      tear_down();
      start(fault);
      connect();
      for (uint32_t i = 1; i <= 40; ++i) {
        errors_reset();
        ll().writeMem32(known_addr(), i);
        const uint32_t v = ll().readMem32(known_addr());
        if (last_error == 0) {
          EXPECT_EQ(v, i);
          continue;
        }
        EXPECT_EQ(last_error, ERR_TARGET_CONNECT) << "word " << i;
        EXPECT_EQ(v, 0xFFFFFFFFu) << "word " << i;
        ++named;
      }
    }
  }
  EXPECT_GT(named, 0) << "no storm dropped a write";
}

// A core that never halts: resetHalt gives up after its last poll, on the
// manual clock (no real second passes), and leaves the reset catch off.
TEST_F(ZulinkExFaults, CoreThatNeverHalts) {
  start("never-halt");
  connect();
  const uint64_t before = clock_.now_us();
  EXPECT_EQ(ll().resetHalt(RESET_SYSTEM), 0);
  EXPECT_EQ(clock_.now_us() - before, uint64_t(ZX_HALT_POLL_READS - 1) * 1000);
  EXPECT_EQ(ll().readMem32(DEMCR), DEMCR_TRCENA);
  ll().halt();
  EXPECT_FALSE(wait_halted(20));
  EXPECT_EQ(last_error, 0);
}

}  // namespace
}  // namespace conformance
