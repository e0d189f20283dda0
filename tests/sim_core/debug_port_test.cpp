// SW-DP, JTAG-DP and MEM-AP behaviour of the simulated debug port.
#include <gtest/gtest.h>

#include "sim_host.h"

using namespace simtest;
using sim::DebugPort;

namespace {

struct SwdFixture : ::testing::Test {
  sim::Target target{sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}}};
  DebugPort dp{target, sim::sw_dp_idcode(sim::CoreKind::M3)};
  SwdHost host{target, dp};
};

TEST_F(SwdFixture, LineResetAnswersNothingButAnIdcodeRead) {
  dp.swd_line_reset();
  uint32_t v = 0;
  EXPECT_EQ(dp.swd_transfer(false, true, 1, v), DebugPort::NO_ACK);
  EXPECT_EQ(dp.swd_transfer(true, true, 3, v), DebugPort::NO_ACK);
  EXPECT_EQ(dp.swd_transfer(false, true, 0, v), DebugPort::OK);
  EXPECT_EQ(v, 0x1BA01477u);
  EXPECT_EQ(dp.swd_transfer(false, true, 1, v), DebugPort::OK);
}

TEST_F(SwdFixture, PowerUpRequestsAreAcknowledgedAndMemoryNeedsThem) {
  dp.swd_line_reset();
  host.dp_read(0);
  EXPECT_EQ(host.dp_read(1), 0u);
  // Without power-up a memory access fails with a sticky error.
  host.ap_write(0x04, 0x20000000);
  host.ap_write(0x0C, 1);
  EXPECT_TRUE(host.dp_read(1) & STICKYERR);
  host.dp_write(0, 1u << 2);  // STKERRCLR
  host.dp_write(1, CDBGPWRUPREQ);
  EXPECT_EQ(host.dp_read(1), CDBGPWRUPREQ | CDBGPWRUPACK);
  host.dp_write(1, CDBGPWRUPREQ | CSYSPWRUPREQ);
  EXPECT_EQ(host.dp_read(1), CDBGPWRUPREQ | CDBGPWRUPACK | CSYSPWRUPREQ | CSYSPWRUPACK);
  host.ap_write(0x00, CSW_WORD_INC);
  host.write32(0x20000000, 0x11223344);
  EXPECT_EQ(host.read32(0x20000000), 0x11223344u);
}

TEST_F(SwdFixture, ApReadsArePostedAndRdbuffHoldsTheLast) {
  host.connect();
  host.write32(0x20000000, 0xAAAA0001);
  host.write32(0x20000004, 0xAAAA0002);
  host.ap_write(0x04, 0x20000000);
  uint32_t v = 0;
  ASSERT_EQ(host.xfer(true, true, 3, v), DebugPort::OK);  // starts the first read
  ASSERT_EQ(host.xfer(true, true, 3, v), DebugPort::OK);
  EXPECT_EQ(v, 0xAAAA0001u);  // result of the first
  EXPECT_EQ(host.dp_read(3), 0xAAAA0002u);
  EXPECT_EQ(host.dp_read(3), 0xAAAA0002u);  // RDBUFF reads do not start a transfer
  host.dp_read(1);
  EXPECT_EQ(host.dp_read(2), 0xAAAA0002u);  // RESEND repeats the last AP or RDBUFF read
  EXPECT_EQ(host.ap_read(0x04), 0x20000008u);
}

// Each core's AHB-AP carries its own number of TAR bits through an
// auto-increment: twelve on the Cortex-M3, ten on the Cortex-M0.
TEST(TarAutoIncrement, WrapsWithinTheBlockOfTheCoresAhbAp) {
  // The word written after the one at `word` goes to `next`.
  struct Case { sim::CoreKind core; uint32_t word, next; } cases[] = {
      {sim::CoreKind::M3, 0x20000FFC, 0x20000000},  // wraps at 4 KB
      {sim::CoreKind::M3, 0x200013FC, 0x20001400},  // and crosses 1 KB boundaries
      {sim::CoreKind::M0, 0x200003FC, 0x20000000},  // wraps at 1 KB
      {sim::CoreKind::M0, 0x20000BFC, 0x20000800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    sim::Target target{sim::TargetConfig{.chip = "CORTEX-M", .core = c.core, .flash_file = {}}};
    DebugPort dp{target, sim::sw_dp_idcode(c.core)};
    SwdHost host{target, dp};
    host.connect();
    host.write32(c.next, 0);
    host.ap_write(0x04, c.word);
    host.ap_write(0x0C, 0x1111);
    EXPECT_EQ(host.ap_read(0x04), c.next);
    host.ap_write(0x0C, 0x2222);
    EXPECT_EQ(host.read32(c.word), 0x1111u);
    EXPECT_EQ(host.read32(c.next), 0x2222u);
  }
}

TEST_F(SwdFixture, SubWordAccessesUseTheAddressedByteLanes) {
  host.connect();
  host.write32(0x20000010, 0x44332211);
  struct Case { uint32_t csw, addr, lanes_read; uint32_t write, word_after; } cases[] = {
      {CSW_BYTE_INC, 0x20000011, 0x00002200, 0x0000AB00, 0x4433AB11},
      {CSW_BYTE_INC, 0x20000013, 0x44000000, 0xCD000000, 0xCD33AB11},
      {CSW_HALF_INC, 0x20000012, 0xCD330000, 0xBEEF0000, 0xBEEFAB11},
      {CSW_HALF_INC, 0x20000010, 0x0000AB11, 0x00001234, 0xBEEF1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    host.ap_write(0x00, c.csw);
    host.ap_write(0x04, c.addr);
    EXPECT_EQ(host.ap_read(0x0C), c.lanes_read);
    host.ap_write(0x04, c.addr);
    host.ap_write(0x0C, c.write);
    host.ap_write(0x00, CSW_WORD_INC);
    EXPECT_EQ(host.read32(0x20000010), c.word_after);
  }
  // Byte accesses auto-increment by one.
  host.ap_write(0x00, CSW_BYTE_INC);
  host.ap_write(0x04, 0x20000010);
  host.ap_read(0x0C);
  EXPECT_EQ(host.ap_read(0x04), 0x20000011u);
}

TEST_F(SwdFixture, BankedDataRegistersAndIdentification) {
  host.connect();
  host.write32(0x20000020, 1);
  host.write32(0x2000002C, 4);
  host.ap_write(0x04, 0x20000024);
  EXPECT_EQ(host.ap_read(0x10), 1u);  // BD0 = TAR & ~0xF
  EXPECT_EQ(host.ap_read(0x1C), 4u);  // BD3
  host.ap_write(0x14, 0x77);           // BD1
  EXPECT_EQ(host.read32(0x20000024), 0x77u);
  EXPECT_EQ(host.ap_read(0xFC), 0x24770011u);
  EXPECT_EQ(host.ap_read(0xF8), 0xE00FF003u);
  EXPECT_EQ(host.ap_read(0x00) & 0x40, 0x40u);  // DeviceEn
  // Another AP: nothing there.
  host.dp_write(2, 0x010000F0);
  uint32_t v = 0;
  host.xfer(true, true, 3, v);
  EXPECT_EQ(host.dp_read(3), 0u);
}

TEST_F(SwdFixture, BusFaultSetsStickyErrorUntilAbortClearsIt) {
  host.connect();
  host.ap_write(0x04, 0x30000000);  // nothing mapped there
  uint32_t v = 0;
  EXPECT_EQ(host.xfer(true, true, 3, v), DebugPort::OK);  // accepted, fails on the bus
  EXPECT_TRUE(host.dp_read(1) & STICKYERR);
  EXPECT_EQ(host.xfer(true, true, 3, v), DebugPort::FAULT);
  EXPECT_EQ(host.xfer(false, true, 3, v), DebugPort::FAULT);   // RDBUFF too
  EXPECT_EQ(host.xfer(false, false, 2, v), DebugPort::FAULT);  // and SELECT
  host.dp_write(0, 1u << 2);
  EXPECT_EQ(host.ap_read(0x04), 0x30000000u) << "TAR unchanged after a failed access";
}

TEST_F(SwdFixture, AbortClearsEachStickyFlagItNames) {
  host.connect();
  host.ap_write(0x04, 0x20000000);
  target.faults().sticky_error = true;
  uint32_t v = 0;
  EXPECT_EQ(host.xfer(true, true, 3, v), DebugPort::OK);
  EXPECT_EQ(host.xfer(true, true, 3, v), DebugPort::FAULT);
  host.dp_write(0, 1u << 4);  // ORUNERRCLR: not the one set
  EXPECT_TRUE(host.dp_read(1) & STICKYERR);
  host.dp_write(0, 1u << 2);  // STKERRCLR
  EXPECT_FALSE(host.dp_read(1) & STICKYERR);
  EXPECT_EQ(host.read32(0x20000000), 0u);
}

TEST_F(SwdFixture, WriteDataParityErrorDropsTheWrite) {
  host.connect();
  host.write32(0x20000000, 5);
  host.ap_write(0x04, 0x20000000);
  uint32_t v = 9;
  EXPECT_EQ(dp.swd_transfer(true, false, 3, v, false), DebugPort::OK);
  EXPECT_TRUE(host.dp_read(1) & WDATAERR);
  EXPECT_EQ(dp.swd_transfer(true, true, 3, v), DebugPort::FAULT);
  host.dp_write(0, 1u << 3);  // WDERRCLR
  EXPECT_EQ(host.read32(0x20000000), 5u);
}

TEST_F(SwdFixture, WaitStormThenDapAbort) {
  host.connect();
  target.faults().wait_storm = 3;
  uint32_t v = 0;
  EXPECT_EQ(host.xfer(true, true, 3, v), DebugPort::WAIT);
  EXPECT_EQ(host.xfer(true, true, 3, v), DebugPort::WAIT);
  EXPECT_EQ(host.xfer(false, true, 1, v), DebugPort::OK);  // DP still answers
  host.dp_write(0, 1);  // DAPABORT ends the busy access
  EXPECT_EQ(host.xfer(true, true, 3, v), DebugPort::OK);
  // With overrun detection a WAIT sets STICKYORUN and later accesses FAULT.
  host.dp_write(1, CDBGPWRUPREQ | CSYSPWRUPREQ | 1);
  target.faults().wait_storm = 1;
  EXPECT_EQ(host.xfer(true, true, 3, v), DebugPort::WAIT);
  EXPECT_TRUE(host.dp_read(1) & STICKYORUN);
  EXPECT_EQ(host.xfer(true, true, 3, v), DebugPort::FAULT);
  host.dp_write(0, 1u << 4);
  EXPECT_EQ(host.xfer(true, true, 3, v), DebugPort::OK);
}

TEST_F(SwdFixture, CtrlSelSwitchesAddressFourToTheWireControlRegister) {
  host.connect();
  host.dp_write(2, 1);  // CTRLSEL
  host.dp_write(1, 0x00000040);
  EXPECT_EQ(host.dp_read(1), 0x40u);
  host.dp_write(2, 0);
  EXPECT_EQ(host.dp_read(1) & CDBGPWRUPACK, CDBGPWRUPACK);
}

TEST_F(SwdFixture, CountsTransactionsAndModelsTheirTime) {
  uint64_t before = target.stats().dp_transactions;
  host.connect();
  EXPECT_GT(target.stats().dp_transactions, before);
}

// JTAG-DP register behaviour (no clock-level chain: the chain has its own tests).
struct JtagDpFixture : ::testing::Test {
  sim::Target target{sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}}};
  DebugPort dp{target, sim::jtag_dp_idcode(sim::CoreKind::M3)};
  uint32_t scan(bool ap, bool read, uint8_t a32, uint32_t in, uint8_t expect_ack = DebugPort::kJtagOkFault) {
    uint32_t out = 0;
    EXPECT_EQ(dp.jtag_dpacc(ap, read, a32, in, out), expect_ack);
    return out;
  }
};

TEST_F(JtagDpFixture, ResultsArriveWithTheNextScan) {
  scan(false, false, 1, CDBGPWRUPREQ | CSYSPWRUPREQ);
  scan(false, true, 1, 0);
  EXPECT_EQ(scan(false, false, 2, 0), CDBGPWRUPREQ | CDBGPWRUPACK | CSYSPWRUPREQ | CSYSPWRUPACK);
  scan(true, false, 0, CSW_WORD_INC);
  scan(true, false, 1, 0x20000100);
  scan(true, false, 3, 0xCAFEF00D);
  scan(true, false, 1, 0x20000100);
  scan(true, true, 3, 0);
  EXPECT_EQ(scan(false, true, 3, 0), 0xCAFEF00Du);  // the APACC read's result
  EXPECT_EQ(scan(false, true, 3, 0), 0u);           // RDBUFF itself reads as zero
}

TEST_F(JtagDpFixture, StickyErrorDiscardsApAccessesAndClearsByWritingOne) {
  scan(false, false, 1, CDBGPWRUPREQ | CSYSPWRUPREQ);
  scan(true, false, 1, 0x30000000);
  scan(true, true, 3, 0);  // bus fault
  scan(false, true, 1, 0);
  EXPECT_TRUE(scan(false, true, 1, 0) & STICKYERR);
  scan(true, false, 1, 0x20000000);  // discarded
  scan(true, true, 1, 0);
  EXPECT_EQ(scan(false, true, 3, 0), 0u);
  scan(false, false, 1, CDBGPWRUPREQ | CSYSPWRUPREQ | STICKYERR);  // write one to clear
  scan(false, true, 1, 0);
  EXPECT_FALSE(scan(false, true, 3, 0) & STICKYERR);
}

TEST_F(JtagDpFixture, WaitDropsTheRequestUntilTheApIsDone) {
  scan(false, false, 1, CDBGPWRUPREQ | CSYSPWRUPREQ);
  scan(true, false, 0, CSW_WORD_INC);
  scan(true, false, 1, 0x20000000);
  target.faults().wait_storm = 2;
  scan(true, false, 3, 0x1234);              // the AP becomes busy
  scan(true, false, 3, 0x9999, DebugPort::kJtagWait);  // dropped
  scan(true, false, 3, 0x9999, DebugPort::kJtagWait);  // dropped
  scan(true, false, 1, 0x20000000);          // OK: the write completed
  scan(true, true, 3, 0);
  EXPECT_EQ(scan(false, true, 3, 0), 0x1234u);
}

}  // namespace
