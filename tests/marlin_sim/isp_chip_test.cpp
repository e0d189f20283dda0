// The partner chips' system registers and ISP flash controller, through the
// debugger's view of the simulated target's bus.
#include <gtest/gtest.h>

#include "sim/sim.h"

namespace {

constexpr uint32_t SYS_ID = 0x50000000, RST_CTL = 0x50000008, REG_LOCK = 0x50000100, PWR_CTL = 0x50000200;
constexpr uint32_t CTL = 0x5000C000, ADDR = 0x5000C004, DATA = 0x5000C008, CMD = 0x5000C00C, TRIG = 0x5000C010;
constexpr uint32_t DHCSR = 0xE000EDF0;

// gtest builds a new fixture for each test, so flash contents, lock state and registers never
// carry over. A register write that the lock blocks still succeeds on the bus, so wr() can't
// notice it; tests have to read the register back.
struct IspChip : ::testing::Test {
  uint32_t rd(uint32_t a) {
    uint32_t v = 0;
    EXPECT_TRUE(target.mem_read(a, 4, v)) << std::hex << a;
    return v;
  }
  void wr(uint32_t a, uint32_t v) { EXPECT_TRUE(target.mem_write(a, 4, v)) << std::hex << a; }
  // CTL, PWR_CTL and RST_CTL ignore writes until this has run, and a chip reset locks them again,
  // so it is needed after every reset too.
  void unlock() {
    for (uint8_t b : sim::kIspUnlockSequence) wr(REG_LOCK, b);
  }
  // One ISP command run to its end; returns the control word after it.
  uint32_t isp(uint32_t cmd, uint32_t addr, uint32_t data = 0) {
    wr(CMD, cmd);
    wr(ADDR, addr);
    wr(DATA, data);
    wr(TRIG, 1);
    // The loop moves simulated time itself, 100 us a turn for up to 1000 turns, so a command gets
    // at most 100 ms; a 1 ms page erase needs about ten turns.
    for (int i = 0; i < 1000 && (rd(TRIG) & 1); ++i) target.tick_time_us(100);
    EXPECT_EQ(rd(TRIG) & 1, 0u) << "command never finished";
    // Bit 0x40 of this word reports failure. Tests write it back to clear it before checking a
    // later command, so that a leftover flag isn't taken for a new result.
    return rd(CTL);
  }
  uint8_t flash_byte(uint32_t a) {
    uint32_t v = 0;
    EXPECT_TRUE(target.mem_read(a, 1, v));
    return uint8_t(v);
  }
  sim::Target target{sim::TargetConfig{.chip = "VC7128", .core = {}, .flash_file = {}, .fpb_code_comparators = 0}};
};

TEST(IspChipRows, PartnerChipsAreCortexM0WithTheirFlash) {
  struct Row {
    const char* name;
    uint32_t flash;
  };
  // Lookup takes lower case and loose endings, and the size doesn't follow the digits: "vc7064xx"
  // still gives 128 KB.
  for (Row r : {Row{"VC7128", 128 * 1024}, Row{"vc7064xx", 128 * 1024}, Row{"RB3064", 64 * 1024},
                Row{"rb3anything", 64 * 1024}}) {
    SCOPED_TRACE(r.name);
    const sim::ChipModel* chip = sim::find_chip(r.name);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->core, sim::CoreKind::M0);
    EXPECT_EQ(chip->flash_ctrl, sim::FlashCtrlKind::Isp);
    EXPECT_EQ(chip->flash_size, r.flash);
  }
  // The LM3S parts keep nothing at 0x50000000.
  sim::Target lm3s{sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}, .fpb_code_comparators = 0}};
  uint32_t v = 0;
  EXPECT_FALSE(lm3s.mem_read(SYS_ID, 4, v));
}

TEST_F(IspChip, RegisterLockOpensOnlyForTheWholeSequence) {
  EXPECT_EQ(rd(SYS_ID), target.chip().did0);
  EXPECT_EQ(rd(REG_LOCK), 0u);
  EXPECT_EQ(rd(PWR_CTL), 4u) << "the flash clock runs from reset";
  // Both values differ from what the registers hold at reset (0 and 4), so an ignored write can be
  // told from one that took effect.
  wr(CTL, 0x31);
  wr(PWR_CTL, 0);
  EXPECT_EQ(rd(CTL), 0u) << "protected while locked";
  EXPECT_EQ(rd(PWR_CTL), 4u);

  const auto seq = sim::kIspUnlockSequence;
  wr(REG_LOCK, seq[0]);
  wr(REG_LOCK, seq[1]);
  wr(REG_LOCK, 0x11);  // a wrong byte restarts the sequence
  // Had the wrong byte not restarted the sequence, this one would complete it and open the lock.
  wr(REG_LOCK, seq[2]);
  EXPECT_EQ(rd(REG_LOCK), 0u);
  wr(REG_LOCK, seq[0]);
  wr(REG_LOCK, seq[0]);  // a repeated first byte still counts as the start
  wr(REG_LOCK, seq[1]);
  wr(REG_LOCK, seq[2]);
  EXPECT_EQ(rd(REG_LOCK), 1u);
  wr(CTL, 0x31);
  wr(PWR_CTL, 0);
  EXPECT_EQ(rd(CTL), 0x31u);
  EXPECT_EQ(rd(PWR_CTL), 0u);
  wr(REG_LOCK, 0);
  EXPECT_EQ(rd(REG_LOCK), 0u);
  // Locking again keeps the value already in CTL and only blocks new writes, so 0x31 stays.
  wr(CTL, 0);
  EXPECT_EQ(rd(CTL), 0x31u);
}

TEST_F(IspChip, CommandsProgramEraseReadAndIdentify) {
  unlock();
  wr(CTL, 0x31);
  EXPECT_EQ(isp(0x0C, 0) & 0x40, 0u);
  // isp() put 0 in DATA before the trigger, so this value can only come from the command.
  EXPECT_EQ(rd(DATA), target.chip().did1);

  EXPECT_EQ(isp(0x21, 0x204, 0x12345678) & 0x40, 0u);
  // 0x12345678 & 0xFFFF00FF = 0x12340078: the zero byte clears 0x56 and the one bits leave the
  // rest alone.
  EXPECT_EQ(isp(0x21, 0x204, 0xFFFF00FF) & 0x40, 0u);  // programming only clears bits
  uint32_t v = 0;
  ASSERT_TRUE(target.mem_read(0x204, 4, v));
  EXPECT_EQ(v, 0x12340078u);
  EXPECT_EQ(isp(0x00, 0x204) & 0x40, 0u);
  EXPECT_EQ(rd(DATA), 0x12340078u);

  // LDROM is reached through ISP addresses from 0x100000, apart from APROM.
  EXPECT_EQ(isp(0x21, 0x100010, 0xA5A5A5A5) & 0x40, 0u);
  EXPECT_EQ(isp(0x00, 0x100010) & 0x40, 0u);
  EXPECT_EQ(rd(DATA), 0xA5A5A5A5u);
  EXPECT_EQ(flash_byte(0x10), 0xFF);

  // The address needn't be aligned: 0x3FF falls in the page 0x200 to 0x3FF, which also holds the
  // word at 0x204.
  EXPECT_EQ(isp(0x22, 0x3FF) & 0x40, 0u);  // the 512-byte page holding the address
  ASSERT_TRUE(target.mem_read(0x204, 4, v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
}

TEST_F(IspChip, FailedCommandsSetTheFlagAndChangeNothing) {
  unlock();
  wr(CTL, 0x31);
  struct Bad {
    uint32_t cmd, addr;
  };
  // In order: an address that isn't word-aligned, the first address past the APROM, an erase
  // outside the flash areas, and an unknown command.
  for (Bad b : {Bad{0x21, 0x202}, Bad{0x21, 128 * 1024}, Bad{0x22, 0x200000}, Bad{0x7F, 0}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << b.cmd << " at " << b.addr);
    EXPECT_EQ(isp(b.cmd, b.addr) & 0x40, 0x40u);
    wr(CTL, rd(CTL));  // writing the flag back clears it
    EXPECT_EQ(rd(CTL) & 0x40, 0u);
  }
  wr(CTL, 0x30);  // ISP off
  // The data is 0, so had the command run, the byte at 0x200 would no longer read 0xFF.
  EXPECT_EQ(isp(0x21, 0x200, 0) & 0x40, 0x40u);
  EXPECT_EQ(flash_byte(0x200), 0xFF);
}

TEST_F(IspChip, TriggerReadsBusyUntilTheCommandsTimeHasPassed) {
  unlock();
  wr(CTL, 0x31);
  wr(CMD, 0x22);
  wr(ADDR, 0);
  // Triggered by hand because isp() would wait for the end. The two ticks add up to 500 us and
  // then 1100 us, either side of the 1 ms erase.
  wr(TRIG, 1);
  EXPECT_EQ(rd(TRIG) & 1, 1u);
  target.tick_time_us(500);
  EXPECT_EQ(rd(TRIG) & 1, 1u) << "a page erase takes 1 ms";
  target.tick_time_us(600);
  EXPECT_EQ(rd(TRIG) & 1, 0u);
}

TEST_F(IspChip, CommandsNeedTheFlashClock) {
  unlock();
  wr(CTL, 0x31);
  wr(PWR_CTL, 0);
  EXPECT_EQ(isp(0x0C, 0) & 0x40, 0x40u);
  wr(CTL, rd(CTL));
  EXPECT_EQ(isp(0x21, 0x200, 0) & 0x40, 0x40u);
  EXPECT_EQ(flash_byte(0x200), 0xFF);
  wr(CTL, rd(CTL));
  wr(PWR_CTL, 4);
  EXPECT_EQ(isp(0x21, 0x200, 0) & 0x40, 0u);
  EXPECT_EQ(flash_byte(0x200), 0x00);
}

TEST_F(IspChip, ReadTakesTheWordHoldingTheAddress) {
  unlock();
  wr(CTL, 0x31);
  EXPECT_EQ(isp(0x21, 0x300000, 0x1234567F) & 0x40, 0u);
  // Reads drop the low two address bits, unlike programming, which fails on an unaligned address.
  for (uint32_t a : {0x300000u, 0x300001u, 0x300003u}) {
    EXPECT_EQ(isp(0x00, a) & 0x40, 0u) << std::hex << a;
    EXPECT_EQ(rd(DATA), 0x1234567Fu) << std::hex << a;
  }
  EXPECT_EQ(isp(0x00, 0x300004) & 0x40, 0u);
  EXPECT_EQ(rd(DATA), 0xFFFFFFFFu);
  EXPECT_EQ(isp(0x00, 0x300008) & 0x40, 0x40u) << "past the configuration words";
}

TEST_F(IspChip, BootSelectionTakesEffectAtTheNextReset) {
  constexpr uint32_t DCRSR = 0xE000EDF4, DCRDR = 0xE000EDF8;
  // Writing a register number to DCRSR copies that core register into DCRDR; the core must be
  // halted for this.
  auto r0 = [&] {
    wr(DCRSR, 0);
    return rd(DCRDR);
  };
  // The same small program in both flashes, each with its own mark in r0:
  // vector table, then "movs r0,#mark; bkpt" at 0x40.
  unlock();
  wr(CTL, 0x31);
  for (uint32_t base : {0u, 0x100000u}) {
    // The first word is the initial stack pointer and the second the reset vector: 0x41 is address
    // 0x40 with the Thumb bit set. In the code word the low halfword runs first, so 0xBE00205A is
    // movs r0,#0x5A and then bkpt.
    EXPECT_EQ(isp(0x21, base, 0x20001000) & 0x40, 0u);
    EXPECT_EQ(isp(0x21, base + 4, 0x41) & 0x40, 0u);
    EXPECT_EQ(isp(0x21, base + 0x40, base ? 0xBE00205Au : 0xBE0020A5u) & 0x40, 0u);
  }
  wr(DHCSR, 0xA05F0001);  // debug on: the BKPT halts the core
  auto run_from_reset = [&](bool ldrom) {
    unlock();
    wr(CTL, ldrom ? 0x33 : 0x31);
    EXPECT_EQ(rd(CTL) & 2, ldrom ? 2u : 0u);
    wr(RST_CTL, 1);
    target.advance(100);
    EXPECT_TRUE(target.halted());
    return r0();
  };
  EXPECT_EQ(run_from_reset(true), 0x5Au) << "booted from the LDROM";
  uint32_t v = 0;
  EXPECT_TRUE(target.mem_read(0x40, 4, v));
  EXPECT_EQ(v, 0xBE00205Au) << "the debugger sees the LDROM at 0 too";
  EXPECT_FALSE(target.mem_read(0x1000, 4, v)) << "nothing past the LDROM";
  // An LDROM change shows at once where the core runs it.
  unlock();
  wr(CTL, 0x33);
  EXPECT_EQ(isp(0x22, 0x100000) & 0x40, 0u);
  EXPECT_TRUE(target.mem_read(0x40, 4, v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  // The erase took the whole page, vectors and code alike, so all three words are written again.
  EXPECT_EQ(isp(0x21, 0x100000, 0x20001000) & 0x40, 0u);
  EXPECT_EQ(isp(0x21, 0x100004, 0x41) & 0x40, 0u);
  EXPECT_EQ(isp(0x21, 0x100040, 0xBE002077u) & 0x40, 0u);
  // DCRDR must be filled first, because the DCRSR write starts the transfer. 0x1000F means write
  // (bit 16) register 15, the PC; the DHCSR write then clears the halt bit and keeps debug on.
  wr(DCRDR, 0x40);  // the core runs the new code from 0x40 again
  wr(DCRSR, 0x1000F);
  wr(DHCSR, 0xA05F0001);
  target.advance(100);
  EXPECT_TRUE(target.halted());
  EXPECT_EQ(r0(), 0x77u);

  EXPECT_EQ(run_from_reset(false), 0xA5u) << "back on the APROM";
  // This address was refused while the LDROM was mapped at 0, so a successful read shows the
  // larger APROM is back.
  EXPECT_TRUE(target.mem_read(0x1000, 4, v));
}

TEST_F(IspChip, ResetControlResetsTheChipOnlyWhenUnlocked) {
  // The halt serves as a marker: it lasts through the ignored write and disappears once the chip
  // really resets.
  wr(DHCSR, 0xA05F0003);  // halt
  target.advance(1);
  ASSERT_TRUE(target.halted());
  wr(RST_CTL, 1);
  EXPECT_TRUE(target.halted()) << "locked: ignored";
  unlock();
  wr(CTL, 0x33);  // boot from LDROM selected, ISP on
  wr(RST_CTL, 1);
  EXPECT_FALSE(target.halted()) << "the chip came out of reset running";
  EXPECT_EQ(rd(REG_LOCK), 0u) << "locked again after reset";
  EXPECT_EQ(rd(CTL), 0x02u) << "only the boot selection survives";
}

}  // namespace
