// Every operation of a low level, through the real adapter plug-in and USB
// driver, against the simulated adapter and target of zusim. Parameterised
// over the low levels of lowlevel_targets().
#include <gtest/gtest.h>

#include <vector>

#include "conformance_fixture.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_zulinkex_swd.h"

using namespace cortexm;

namespace conformance {
namespace {

class LowlevelConformance : public LowlevelFixture, public ::testing::TestWithParam<lowlevel_target> {
 protected:
  void SetUp() override {
    if (const std::string missing = missing_binaries(); !missing.empty())
      GTEST_SKIP() << "the simulator is not built yet (" << missing << ")";
    ASSERT_TRUE(bring_up(GetParam()));
  }
  void TearDown() override { tear_down(); }

  // Halted at the reset handler, with the boot image in flash.
  void connect_halted() {
    connect();
    halt_and_boot();
  }
  // As a debugger connects: halt (which enables halting debug), then reset
  // with the reset caught.
  void halt_and_boot() {
    ll().halt();
    ASSERT_TRUE(wait_halted());
    program_boot_image();
    ASSERT_EQ(ll().resetHalt(RESET_SYSTEM), 1);
    ASSERT_EQ(ll().readCoreReg(REG_PC), boot_pc());
  }
  uint32_t ram(uint32_t offset) const { return target_.ram_base + offset; }
  uint32_t ram_end() const { return target_.ram_base + target_.ram_size; }
};

TEST_P(LowlevelConformance, OpensChecksTheIdcodeAndPowersUp) {
  connect();
  EXPECT_EQ(ll().readIdcode(), target_.expected_id);
  EXPECT_EQ(ll().getHwBreakpointCount(), target_.fpb_comparators);
  EXPECT_EQ(ll().clearSticky() & 0x32, 0u);

  // The same port with an ID the setting does not expect fails the check.
  const debug_setting with_other = with_wrong_id(target_.expected_id ^ 0x10000000);
  ll().close();
  ASSERT_EQ(ll().init(&with_other), 1);
  ASSERT_EQ(ll().open(target_.clock_hz), 1);
  EXPECT_EQ(ll().checkIdcode(), 0);
  EXPECT_EQ(last_error, 0);
}

TEST_P(LowlevelConformance, BytesAndHalfwordsLandInTheirLanes) {
  connect_halted();
  const uint32_t a = ram(0x100);
  ll().writeMem32(a - 4, 0xC0FFEE00);  // canaries either side
  ll().writeMem32(a + 4, 0xC0FFEE04);
  ll().writeMem32(a, 0);
  for (uint32_t off = 0; off < 4; ++off) ll().writeMem8(a + off, 0x11 * (off + 1) + 0x100);
  EXPECT_EQ(ll().readMem32(a), 0x44332211u);
  for (uint32_t off = 0; off < 4; ++off) {
    SCOPED_TRACE(off);
    EXPECT_EQ(ll().readMem8(a + off) & 0xFF, 0x11 * (off + 1));  // the lane shifted down to bits 0-7
  }
  ll().writeMem16(a + 2, 0x1BEEF);
  EXPECT_EQ(ll().readMem32(a), 0xBEEF2211u);
  EXPECT_EQ(ll().readMem16(a + 2) & 0xFFFF, 0xBEEFu);
  EXPECT_EQ(ll().readMem16(a) & 0xFFFF, 0x2211u);
  EXPECT_EQ(ll().readMem32(a - 4), 0xC0FFEE00u);
  EXPECT_EQ(ll().readMem32(a + 4), 0xC0FFEE04u);
  EXPECT_EQ(last_error, 0);
}

TEST_P(LowlevelConformance, BlocksRoundTripAcrossKilobyteBoundaries) {
  connect_halted();
  struct Case {
    uint32_t offset, bytes;
  };
  // Inside one range, the whole block size, crossing a boundary, crossing two.
  const Case cases[] = {{0x404, 256}, {0x400, 1024}, {0x7F0, 64}, {0xBFC, 1032}, {0x1000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset 0x" << std::hex << c.offset << " bytes " << std::dec << c.bytes);
    // The 1 KB ranges the block touches, filled with a marker first.
    const uint32_t first = ram(c.offset) & ~0x3FFu, last = (ram(c.offset) + c.bytes - 1) & ~0x3FFu;
    const std::vector<uint8_t> marker(1024, 0xEE);
    for (uint32_t r = first; r <= last; r += 1024) ll().writeBlock(r, marker.data(), 1024);

    std::vector<uint8_t> out(c.bytes);
    for (uint32_t i = 0; i < c.bytes; ++i) out[i] = uint8_t(i * 7 + c.offset);
    ll().writeBlock(ram(c.offset), out.data(), c.bytes);

    // Read back whole ranges: every byte where it belongs, nothing wrapped.
    for (uint32_t r = first; r <= last; r += 1024) {
      std::vector<uint32_t> range(256);
      ll().readBlock(r, range.data(), 1024);
      for (uint32_t i = 0; i < 1024; ++i) {
        const uint32_t addr = r + i;
        const uint8_t got = uint8_t(range[i / 4] >> (8 * (i % 4)));
        const bool inside = addr >= ram(c.offset) && addr < ram(c.offset) + c.bytes;
        ASSERT_EQ(got, inside ? out[addr - ram(c.offset)] : 0xEE) << "at 0x" << std::hex << addr;
      }
    }
    // And the block read itself across the boundaries.
    std::vector<uint32_t> in(c.bytes / 4, 0);
    ll().readBlock(ram(c.offset), in.data(), c.bytes);
    for (uint32_t w = 0; w < c.bytes / 4; ++w)
      ASSERT_EQ(in[w], out[4 * w] | out[4 * w + 1] << 8 | out[4 * w + 2] << 16 | uint32_t(out[4 * w + 3]) << 24)
          << "word " << w;
  }
  EXPECT_EQ(last_error, 0);
}

// A block read ends at the block: it never touches the word past it, which for
// the last block of RAM would be a bus fault left as a sticky error.
TEST_P(LowlevelConformance, BlockReadAtTheEndOfRamLeavesNoStickyError) {
  connect_halted();
  std::vector<uint8_t> out(128, 0x3C);
  ll().writeBlock(ram_end() - 128, out.data(), 128);
  std::vector<uint32_t> in(32);
  ll().readBlock(ram_end() - 128, in.data(), 128);
  EXPECT_EQ(in.back(), 0x3C3C3C3Cu);
  EXPECT_EQ(ll().clearSticky() & 0x32, 0u);
  EXPECT_EQ(ll().readMem32(ram_end() - 4), 0x3C3C3C3Cu);
}

TEST_P(LowlevelConformance, CoreRegistersOneByOneAndAsABlock) {
  connect_halted();
  for (uint32_t r = 0; r <= 12; ++r) ll().writeCoreReg(r, 0x1000 + r);
  for (uint32_t r = 0; r <= 12; ++r) EXPECT_EQ(ll().readCoreReg(r), 0x1000 + r) << "R" << r;
  EXPECT_EQ(ll().readCoreReg(REG_PC), boot_pc());

  uint32_t block[LL_REG_BLOCK_WORDS];
  ll().readCoreRegs(block);
  for (uint32_t r = 0; r <= 12; ++r) EXPECT_EQ(block[r], 0x1000 + r);
  EXPECT_EQ(block[REG_PC], boot_pc());
  EXPECT_EQ(block[REG_SP], ram_end());
  EXPECT_EQ(block[17], ram_end());  // MSP

  for (uint32_t r = 0; r <= 12; ++r) block[r] = 0xA0000000 + r;
  block[14] = 0xFFFFFFF9;
  block[REG_PC] = ram(0x200);
  ll().writeCoreRegs(block);
  uint32_t back[LL_REG_BLOCK_WORDS];
  ll().readCoreRegs(back);
  for (uint32_t r = 0; r <= 19; ++r) EXPECT_EQ(back[r], block[r]) << "word " << r;
  EXPECT_EQ(last_error, 0);
}

TEST_P(LowlevelConformance, HaltStepAndRun) {
  connect_halted();
  EXPECT_EQ(ll().isHalted(), 1);
  start_loop_at(ram(0x100));
  ll().step();
  ASSERT_TRUE(wait_halted());
  EXPECT_EQ(ll().readCoreReg(REG_PC), ram(0x102));
  EXPECT_EQ(ll().readCoreReg(REG_R0), 1u);

  ll().run();
  EXPECT_EQ(ll().isHalted(), 0);
  for (int i = 0; i < 20; ++i) ll().isHalted();  // let it count
  ll().halt();
  ASSERT_TRUE(wait_halted());
  const uint32_t pc = ll().readCoreReg(REG_PC);
  EXPECT_GE(pc, ram(0x100));
  EXPECT_LE(pc, ram(0x106));
  EXPECT_GT(ll().readCoreReg(REG_R0), 1u);
}

TEST_P(LowlevelConformance, SoftwareBreakpointStopsTheCoreAndRestoresTheCode) {
  connect_halted();
  start_loop_at(ram(0x100));
  ASSERT_EQ(ll().setSwBreakpoint(ram(0x104)), 1);
  EXPECT_EQ(ll().readMem16(ram(0x104)) & 0xFFFF, BKPT_INSTRUCTION);
  uint8_t view[8];
  for (uint32_t i = 0; i < 8; ++i) view[i] = uint8_t(ll().readMem8(ram(0x100 + i)));
  ll().maskSwBreakpoints(ram(0x100), 8, view);
  EXPECT_EQ(view[4] | view[5] << 8, kCountLoop[2]);

  ll().run();
  ASSERT_TRUE(wait_halted());
  EXPECT_EQ(ll().readCoreReg(REG_PC), ram(0x104));
  EXPECT_EQ(ll().readCoreReg(REG_R0), 2u);

  ll().clearSwBreakpoint(ram(0x104));
  EXPECT_EQ(ll().readMem16(ram(0x104)) & 0xFFFF, kCountLoop[2]);
  EXPECT_EQ(last_error, 0);
}

TEST_P(LowlevelConformance, HardwareBreakpointStopsTheCoreInFlash) {
  connect_halted();
  ll().writeCoreReg(REG_R0, 0);  // a reset leaves R0 as it was
  ASSERT_EQ(ll().setHwBreakpoint(boot_pc() + 4), 1);
  EXPECT_EQ(ll().hasHwBreakpoint(boot_pc() + 4), 1);
  ll().run();
  ASSERT_TRUE(wait_halted());
  EXPECT_EQ(ll().readCoreReg(REG_PC), boot_pc() + 4);
  EXPECT_EQ(ll().readCoreReg(REG_R0), 2u);

  // Resumed or stepped at the breakpoint, the core halts there again at once,
  // as silicon does; stepped off with it cleared, one more lap ends there.
  ll().run();
  ASSERT_TRUE(wait_halted());
  ll().step();
  ASSERT_TRUE(wait_halted());
  EXPECT_EQ(ll().readCoreReg(REG_PC), boot_pc() + 4);
  EXPECT_EQ(ll().readCoreReg(REG_R0), 2u);
  ll().clearHwBreakpoint(boot_pc() + 4);
  ll().step();
  ASSERT_TRUE(wait_halted());
  EXPECT_NE(ll().readCoreReg(REG_PC), boot_pc() + 4);
  ASSERT_EQ(ll().setHwBreakpoint(boot_pc() + 4), 1);
  ll().run();
  ASSERT_TRUE(wait_halted());
  EXPECT_EQ(ll().readCoreReg(REG_PC), boot_pc() + 4);
  EXPECT_EQ(ll().readCoreReg(REG_R0), 5u);

  ll().clearHwBreakpoint(boot_pc() + 4);
  EXPECT_EQ(ll().hasHwBreakpoint(boot_pc() + 4), 0);
  ll().run();
  EXPECT_FALSE(wait_halted(50));
  EXPECT_EQ(last_error, 0);
}

TEST_P(LowlevelConformance, EveryResetKindHaltsAtTheResetHandler) {
  connect_halted();
  for (reset_type type : {RESET_HARDWARE, RESET_VECTOR, RESET_SYSTEM}) {
    if (type == RESET_VECTOR && !target_.vector_reset) continue;
    SCOPED_TRACE(type);
    ll().writeCoreReg(REG_PC, ram(0x300));  // somewhere else, so the reset shows
    EXPECT_EQ(ll().resetHalt(type), 1);
    EXPECT_EQ(ll().readCoreReg(REG_PC), boot_pc());
    // The reset catch is gone again.
    EXPECT_EQ(ll().readMem32(DEMCR),
              type == RESET_HARDWARE ? target_.demcr_after_hardware : target_.demcr_after_software);

    ll().reset(type);  // without the catch the core runs from reset
    EXPECT_FALSE(wait_halted(20));
    ll().halt();
    ASSERT_TRUE(wait_halted());
  }
  EXPECT_EQ(ll().resetHalt(reset_type(3)), 0);
  EXPECT_EQ(last_error, 0);
}

// The queued writes leave with the run, in the same transfer, before it.
TEST_P(LowlevelConformance, QueuedRegisterWritesAndRun) {
  connect_halted();
  start_loop_at(ram(0x100));
  ASSERT_NE(ll().writeCoreRegQueued, nullptr);
  ll().writeCoreRegQueued(REG_R0, 0x1000);
  ll().writeCoreRegQueued(REG_PC, ram(0x100));
  ll().runQueued();
  ll().flush();
  for (int i = 0; i < 20; ++i) ll().isHalted();
  ll().halt();
  ASSERT_TRUE(wait_halted());
  EXPECT_GT(ll().readCoreReg(REG_R0), 0x1000u);
  EXPECT_EQ(last_error, 0);
}

TEST_P(LowlevelConformance, CloseEndsTheConnection) {
  connect();
  ll().close();
  EXPECT_EQ(adapter_plugin.handle, nullptr);
  EXPECT_EQ(ll().readIdcode(), 0xFFFFFFFFu);
  EXPECT_EQ(last_error, ERR_USB_COMM);
  EXPECT_EQ(ll().isHalted(), 0);
  EXPECT_NE(ll().unload(), 0);
  EXPECT_EQ(adapter_plugin.read, nullptr);

  // And a second connection works as the first.
  errors_reset();
  connect();
  EXPECT_EQ(ll().readIdcode(), target_.expected_id);
}

INSTANTIATE_TEST_SUITE_P(Lowlevels, LowlevelConformance, ::testing::ValuesIn(lowlevel_targets()),
                         [](const ::testing::TestParamInfo<lowlevel_target>& info) { return info.param.name; });

}  // namespace
}  // namespace conformance
