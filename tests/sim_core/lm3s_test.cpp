// The LM3S flash controller and identification registers of the simulated chip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sim_host.h"

using namespace simtest;

namespace {

constexpr uint32_t FMA = 0x400FD000, FMD = 0x400FD004, FMC = 0x400FD008, FCRIS = 0x400FD00C, FCMISC = 0x400FD014;
constexpr uint32_t FMPPE0 = 0x400FE134, USECRL = 0x400FE140;
constexpr uint32_t KEY = 0xA4420000, WRITE = 1, ERASE = 2, MERASE = 4;

struct Lm3s : ::testing::Test {
  uint32_t rd(uint32_t a) {
    uint32_t v = 0;
    EXPECT_TRUE(target.mem_read(a, 4, v)) << std::hex << a;
    return v;
  }
  void wr(uint32_t a, uint32_t v) { EXPECT_TRUE(target.mem_write(a, 4, v)) << std::hex << a; }
  void program(uint32_t addr, uint32_t value) {
    wr(FMA, addr);
    wr(FMD, value);
    wr(FMC, KEY | WRITE);
    target.tick_time_us(20);
  }
  sim::Target target{sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}}};
};

TEST_F(Lm3s, IdentifiesAnLm3sWith96KbFlashAnd32KbRam) {
  uint32_t did0 = rd(0x400FE000), did1 = rd(0x400FE004), dc0 = rd(0x400FE008);
  EXPECT_EQ((did0 >> 28) & 7, 1u);     // DID0 version 1
  EXPECT_EQ((did1 >> 24) & 0xF, 0u);   // family: Stellaris
  EXPECT_EQ(((dc0 & 0xFFFF) + 1) * 2048, 96u * 1024);
  EXPECT_EQ(((dc0 >> 16) + 1) * 256, 32u * 1024);
  wr(USECRL, 49);
  EXPECT_EQ(rd(USECRL), 49u);
}

TEST_F(Lm3s, ProgramOnlyClearsBitsAndTakesModelledTime) {
  EXPECT_EQ(rd(0x400), 0xFFFFFFFFu);
  wr(FMA, 0x400);
  wr(FMD, 0xFFFF1234);
  wr(FMC, KEY | WRITE);
  EXPECT_EQ(rd(FMC), WRITE) << "busy until the word is programmed";
  EXPECT_EQ(rd(0x400), 0xFFFFFFFFu);
  target.tick_time_us(19);
  EXPECT_EQ(rd(FMC), WRITE);
  target.tick_time_us(1);
  EXPECT_EQ(rd(FMC), 0u);
  EXPECT_EQ(rd(0x400), 0xFFFF1234u);
  program(0x400, 0x5678FFFF);
  EXPECT_EQ(rd(0x400), 0x56781234u);
  EXPECT_EQ(rd(FCRIS) & 1, 0u);
  EXPECT_EQ(target.stats().flash_ops, 2u);
  EXPECT_EQ(target.stats().flash_busy_us, 40u);
  // The debugger cannot write flash through the bus.
  EXPECT_TRUE(target.mem_write(0x404, 4, 0));
  EXPECT_EQ(rd(0x404), 0xFFFFFFFFu);
}

TEST_F(Lm3s, PageAndMassErase) {
  program(0x3FC, 0);
  program(0x400, 0);
  program(0x7FC, 0);
  program(0x800, 0);
  wr(FMA, 0x510);  // any address inside the page
  wr(FMC, KEY | ERASE);
  target.tick_time_us(19'999);
  EXPECT_EQ(rd(FMC), ERASE);
  EXPECT_EQ(rd(0x400), 0u);
  target.tick_time_us(1);
  EXPECT_EQ(rd(FMC), 0u);
  EXPECT_EQ(rd(0x400), 0xFFFFFFFFu);
  EXPECT_EQ(rd(0x7FC), 0xFFFFFFFFu);
  EXPECT_EQ(rd(0x3FC), 0u);
  EXPECT_EQ(rd(0x800), 0u);
  wr(FMC, KEY | MERASE);
  target.tick_time_us(199'999);
  EXPECT_EQ(rd(FMC), MERASE);
  target.tick_time_us(1);
  EXPECT_EQ(rd(FMC), 0u);
  EXPECT_EQ(rd(0x3FC), 0xFFFFFFFFu);
  EXPECT_EQ(rd(0x800), 0xFFFFFFFFu);
  EXPECT_EQ(rd(0x17FFC), 0xFFFFFFFFu);
}

TEST_F(Lm3s, CommandsWithoutTheKeyOrWhileBusyAreIgnored) {
  for (uint32_t bad : {0x00000001u, 0xA4430001u, 0x0000A442u}) {
    SCOPED_TRACE(bad);
    wr(FMA, 0x800);
    wr(FMD, 0);
    wr(FMC, bad);
    EXPECT_EQ(rd(FMC), 0u);
    target.tick_time_us(100);
    EXPECT_EQ(rd(0x800), 0xFFFFFFFFu);
  }
  wr(FMC, KEY | MERASE);
  wr(FMA, 0x800);
  wr(FMC, KEY | WRITE);  // busy: dropped
  target.tick_time_us(200'000);
  EXPECT_EQ(target.stats().flash_ops, 1u);
}

TEST_F(Lm3s, ProtectedOrOutOfRangeAddressesRaiseTheAccessError) {
  wr(FMPPE0, ~1u);             // block 0 (0x000-0x7FF) no longer programmable
  wr(0x400FE404, ~(1u << 15));  // FMPPE1: block 47 (0x17800-0x17FFF)
  struct Case { uint32_t fma, cmd; } cases[] = {
      {0x004, WRITE},   {0x400, ERASE},   {0x000, MERASE}, {0x18000, WRITE},
      {0x18400, ERASE}, {0x002, WRITE},   {0x17FFC, WRITE}, {0x17C00, ERASE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fma << " " << c.cmd);
    wr(FMA, c.fma);
    wr(FMD, 0);
    wr(FMC, KEY | c.cmd);
    EXPECT_EQ(rd(FMC), 0u) << "nothing started";
    EXPECT_EQ(rd(FCRIS) & 1, 1u);
    wr(FCMISC, 1);  // write one to clear
    EXPECT_EQ(rd(FCRIS) & 1, 0u);
  }
  EXPECT_EQ(rd(0x004), 0xFFFFFFFFu);
  EXPECT_EQ(target.stats().flash_ops, 0u);
  program(0x800, 0x11);  // the next block is still writable
  EXPECT_EQ(rd(0x800), 0x11u);
}

TEST(Lm3sFile, FlashFileIsLoadedAndWrittenThrough) {
  std::filesystem::create_directories(TARVEX_TEST_TMP);
  std::string file = std::string(TARVEX_TEST_TMP) + "/lm3s_flash_" + std::to_string(getpid()) + ".bin";
  std::filesystem::remove(file);
  {
    sim::Target t(sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = file});
    EXPECT_EQ(std::filesystem::file_size(file), 96u * 1024);
    t.mem_write(FMA, 4, 0x1000);
    t.mem_write(FMD, 4, 0xC0FFEE00);
    t.mem_write(FMC, 4, KEY | WRITE);
    t.tick_time_us(20);
  }
  {
    sim::Target t(sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = file});
    uint32_t v = 0;
    ASSERT_TRUE(t.mem_read(0x1000, 4, v));
    EXPECT_EQ(v, 0xC0FFEE00u);
  }
  std::filesystem::remove(file);
}

// Through the debug port, polling FMC as a host-side programmer would: each
// transaction takes modelled time, so the poll ends.
TEST(Lm3sDebugPort, HostDrivenProgramming) {
  sim::Target target(sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}});
  sim::DebugPort dp(target, sim::sw_dp_idcode(sim::CoreKind::M3));
  SwdHost host(target, dp);
  host.connect();
  host.write32(FMA, 0x2000);
  host.write32(FMC, KEY | ERASE);
  int polls = 0;
  while ((host.read32(FMC) & ERASE) && polls < 10000) ++polls;
  EXPECT_GT(polls, 10);
  EXPECT_LT(polls, 10000);
  host.write32(FMD, 0x01020304);
  host.write32(FMC, KEY | WRITE);
  while ((host.read32(FMC) & WRITE) && polls < 10000) ++polls;
  EXPECT_EQ(host.read32(0x2000), 0x01020304u);
}

}  // namespace
