// The Rivet SWD low level through the real IRivet plug-in and USB driver
// against zusim's Rivet adapter: what differs from the other SWD low levels
// (the conformance suite covers the common behaviour).
#include <gtest/gtest.h>

#include <cstring>

#include "conformance_fixture.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/cortexm_regs.h"
#include "lowlevel/errors.h"
#include "lowlevel/firmware/fw_update.h"
#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/lowlevels/ll_rivet.h"
#include "rivet_zusim.h"

using namespace cortexm;

namespace {

using conformance::lowlevel_target_named;

class RivetLowlevel : public conformance::LowlevelFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = missing_binaries(); !missing.empty())
      GTEST_SKIP() << "the simulator is not built yet (" << missing << ")";
    rivet_fw_reset();
  }
  void TearDown() override {
    tear_down();
    rivet_fw_reset();
  }
  void start(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(bring_up(*lowlevel_target_named("RivetSwd_LM3S"), extra));
    connect();
  }
  long long stat(const char* key, bool rivet = false) { return rivet_test::zusim_stat(zusim_.socket(), key, rivet); }
  uint32_t ram() const { return target_.ram_base + 0x100; }
};

TEST_F(RivetLowlevel, OpenHandsTheFirmwareVersionOn) {
  start({"--rivet", "ice=0x0ABC"});
  EXPECT_EQ(rivet_fw_getVersion(), 0x0ABC);
  EXPECT_EQ(rivet_fw_needUpdate(), 1);
  ll().close();
  EXPECT_EQ(adapter_plugin.handle, nullptr);
  EXPECT_EQ(ll().open(target_.clock_hz), 1);  // the adapter can be opened again
}

// One comparator serves both halfwords of a word.
TEST_F(RivetLowlevel, BreakpointHalvesShareAComparator) {
  start();
  auto comp0 = [&] { return ll().readMem32(FP_COMP0); };
  ASSERT_EQ(ll().setHwBreakpoint(0x100), 1);
  EXPECT_EQ(comp0(), 0x40000101u);
  ASSERT_EQ(ll().setHwBreakpoint(0x102), 1);
  EXPECT_EQ(comp0(), 0xC0000101u);
  EXPECT_EQ(ll().readMem32(FP_COMP0 + 4), 0u);  // no second comparator taken
  EXPECT_EQ(ll().hasHwBreakpoint(0x100), 1);
  EXPECT_EQ(ll().hasHwBreakpoint(0x102), 1);
  ll().clearHwBreakpoint(0x100);
  EXPECT_EQ(comp0(), 0x80000101u);
  EXPECT_EQ(ll().hasHwBreakpoint(0x100), 0);
  ll().clearHwBreakpoint(0x100);  // the half is not set: the other one stays
  EXPECT_EQ(comp0(), 0x80000101u);
  EXPECT_EQ(ll().hasHwBreakpoint(0x102), 1);
  ll().clearHwBreakpoint(0x102);
  EXPECT_EQ(comp0(), 0u);
  // Outside the code region the FPB cannot match: refused, not set at the masked address.
  EXPECT_EQ(ll().setHwBreakpoint(0x20000100), 0);
  EXPECT_EQ(ll().hasHwBreakpoint(0x100), 0);
  // Word 0 is a word like any other.
  ASSERT_EQ(ll().setHwBreakpoint(0x2), 1);
  EXPECT_EQ(ll().hasHwBreakpoint(0x2), 1);
  EXPECT_EQ(ll().hasHwBreakpoint(0x0), 0);
}

TEST_F(RivetLowlevel, UnalignedAccessesMakeNoTraffic) {
  start();
  ll().writeMem32(ram(), 0x44332211);
  const long long out = stat("bulk_out");
  ll().writeMem32(ram() + 2, 0xDEADBEEF);
  ll().writeMem16(ram() + 1, 0xBEEF);
  EXPECT_EQ(ll().readMem16(ram() + 1), 0u);
  EXPECT_EQ(ll().readMem32(ram() + 2), 0u);
  EXPECT_EQ(stat("bulk_out"), out);
  EXPECT_EQ(ll().readMem32(ram()), 0x44332211u);
  // Narrow reads come back shifted down from their lanes, unmasked.
  EXPECT_EQ(ll().readMem8(ram() + 3), 0x44u);
  EXPECT_EQ(ll().readMem16(ram() + 2), 0x4433u);
  EXPECT_EQ(ll().readMem8(ram() + 1) & 0xFF, 0x22u);
  ll().writeMem8(ram() + 2, 0xAB);
  ll().writeMem16(ram(), 0xCDEF);
  EXPECT_EQ(ll().readMem32(ram()), 0x44ABCDEFu);
}

// A 64-byte block write is 74 bytes on the wire: two pieces, reassembled by
// the adapter; no write exceeds 64 bytes (the adapter would stall it).
TEST_F(RivetLowlevel, BlocksTravelInPiecesOf64Bytes) {
  start();
  uint8_t data[64];
  for (int i = 0; i < 64; ++i) data[i] = uint8_t(0x30 + i);
  const long long out = stat("bulk_out");
  ll().writeBlock(ram(), data, 64);
  EXPECT_EQ(stat("bulk_out") - out, 2);
  uint32_t words[32];
  ll().readBlock(ram(), words, 64);
  EXPECT_EQ(std::memcmp(words, data, 64), 0);
  // The memory cache reads 128 bytes at once, beyond the block size.
  ll().writeBlock(ram() + 64, data, 64);
  ll().readBlock(ram(), words, 128);
  EXPECT_EQ(std::memcmp(words + 16, data, 64), 0);
  ll().writeBlock(ram(), data, 0);
  EXPECT_EQ(stat("stalls"), 0);
  EXPECT_EQ(stat("protocol_errors", true), 0);
  EXPECT_EQ(last_error, 0);
}

TEST_F(RivetLowlevel, ResetOfAnUnknownTypeOnlyWaits) {
  start();
  const long long out = stat("bulk_out");
  const uint32_t t0 = platform::tick_ms();
  ll().reset(reset_type(5));
  EXPECT_EQ(platform::tick_ms() - t0, 6u);
  EXPECT_EQ(stat("bulk_out"), out);
  EXPECT_EQ(ll().resetHalt(reset_type(5)), 0);
  EXPECT_EQ(stat("bulk_out"), out);
}

TEST_F(RivetLowlevel, SoftwareBreakpointsOnlyAtHalfwords) {
  start();
  ll().writeMem16(ram(), 0x3001);
  EXPECT_EQ(ll().setSwBreakpoint(ram() + 1), 0);
  EXPECT_EQ(ll().readMem16(ram()), 0x3001u);
  ASSERT_EQ(ll().setSwBreakpoint(ram()), 1);
  EXPECT_EQ(ll().readMem16(ram()), BKPT_INSTRUCTION);
  uint8_t buf[4] = {0x00, 0xBE, 0x55, 0x66};
  ll().maskSwBreakpoints(ram(), 4, buf);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[1], 0x30);
  ll().clearSwBreakpoint(ram());
  EXPECT_EQ(ll().readMem16(ram()), 0x3001u);
}

// readDhcsr and readQueued: a DHCSR read queued with other work, answered at once.
TEST_F(RivetLowlevel, QueuedDhcsrRead) {
  start();
  ll().halt();
  ll().writeCoreRegQueued(0, 0x1234);
  ll().readDhcsr();
  ll().flush();
  uint32_t word = 0;
  ll().readQueued(4, &word);
  EXPECT_EQ(word, 0x03030303u);  // low byte C_HALT | C_DEBUGEN, repeated
  EXPECT_EQ(ll().readCoreReg(0), 0x1234u);
}

}  // namespace
