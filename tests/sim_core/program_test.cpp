// A compiled Thumb program loaded through the debug port, run to its BKPT and
// its result read back, on both cores.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fstream>
#include <iterator>

#include "sim_host.h"

using namespace simtest;

namespace {

std::vector<uint8_t> load_program() {
  std::ifstream in(SIM_THUMB_PROG, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t word_at(const std::vector<uint8_t>& img, size_t at) {
  return uint32_t(img[at]) | uint32_t(img[at + 1]) << 8 | uint32_t(img[at + 2]) << 16 | uint32_t(img[at + 3]) << 24;
}

uint32_t reference_checksum(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc ^ uint32_t(data.size() / 3);
}

constexpr uint32_t kLoad = 0x20000000, kData = 0x20002000, kStackTop = 0x20003000;

struct Program {
  SwdHost& host;
  sim::Target& target;
  std::vector<uint8_t> image = load_program();

  void load() {
    ASSERT_GT(image.size(), 12u);
    host.halt();
    host.write_block(kLoad, image);
  }
  // Calls table entry `fn` through the trampoline; false if it never halts.
  bool call(int fn, uint32_t a, uint32_t b, uint32_t c, uint32_t& result) {
    host.reg_write(0, word_at(image, 4 * fn));
    host.reg_write(1, a);
    host.reg_write(2, b);
    host.reg_write(3, c);
    host.reg_write(13, kStackTop);
    host.reg_write(15, word_at(image, 0) & ~1u);
    host.reg_write(16, 0x01000000);
    host.write32(DFSR, 0x1F);
    host.run();
    if (!host.wait_halt(5000, 20000)) return false;
    EXPECT_EQ(host.read32(DFSR), 2u) << "halted on the BKPT";
    result = host.reg_read(0);
    return true;
  }
};

class ProgramTest : public ::testing::TestWithParam<sim::CoreKind> {};

TEST_P(ProgramTest, ChecksumRunsToItsBreakpoint) {
  sim::CoreKind core = GetParam();
  sim::Target target(sim::TargetConfig{.chip = "CORTEX-M", .core = core, .flash_file = {}});
  sim::DebugPort dp(target, sim::sw_dp_idcode(core));
  SwdHost host(target, dp);
  host.connect();
  Program prog{host, target};
  prog.load();
  std::vector<uint8_t> data(301);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  host.write_block(kData, data);
  uint32_t result = 0;
  ASSERT_TRUE(prog.call(1, kData, uint32_t(data.size()), 0, result));
  EXPECT_EQ(result, reference_checksum(data));
  EXPECT_GT(target.stats().instructions, 301u * 8);
}

INSTANTIATE_TEST_SUITE_P(Cores, ProgramTest, ::testing::Values(sim::CoreKind::M3, sim::CoreKind::M0),
                         [](const auto& info) { return info.param == sim::CoreKind::M3 ? "M3" : "M0"; });

// The core drives the LM3S flash controller itself, waiting on the busy bit:
// modelled time has to advance with the instructions it executes.
TEST(ProgramLm3s, CodeInRamProgramsFlash) {
  sim::Target target(sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}});
  sim::DebugPort dp(target, sim::sw_dp_idcode(sim::CoreKind::M3));
  SwdHost host(target, dp);
  host.connect();
  Program prog{host, target};
  prog.load();
  const std::vector<uint8_t> words = {1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB, 0xCC, 0xDD};
  host.write_block(kData, words);
  uint32_t result = 1;
  ASSERT_TRUE(prog.call(2, 0x3000, kData, 3, result));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(host.read32(0x3000), 0x04030201u);
  EXPECT_EQ(host.read32(0x3008), 0xDDCCBBAAu);
  EXPECT_EQ(target.stats().flash_ops, 3u);
  // A protected block: the access error comes back as the result.
  host.write32(0x400FE134, ~2u);  // FMPPE0: 0x800-0xFFF
  ASSERT_TRUE(prog.call(2, 0x800, kData, 1, result));
  EXPECT_EQ(result, 1u);
}

// Code in RAM starts a 20 ms page erase and polls FMC.ERASE; the loop body is
// a variant. Returns the code as halfwords and literal words, loaded at kLoad:
//   ldr r1,=FMC ; ldr r2,=key|ERASE ; ldr r6,=counter ; str r2,[r1]
//   loop: <body> ; ldr r3,[r1] ; lsls r3,r3,#30 ; bmi loop ; bkpt
std::vector<uint8_t> erase_and_poll(const std::vector<uint16_t>& body) {
  std::vector<uint16_t> code = {0, 0, 0, 0x600A};
  const size_t loop = code.size();
  code.insert(code.end(), body.begin(), body.end());
  code.push_back(0x680B);
  code.push_back(0x079B);
  code.push_back(uint16_t(0xD400 | (uint8_t(int(loop) - int(code.size()) - 2) & 0xFF)));
  code.push_back(0xBE00);
  if (code.size() % 2) code.push_back(0xBF00);
  const uint32_t literals[] = {0x400FD008, 0xA4420002, kData};
  for (size_t r = 0; r < 3; ++r) {  // ldr r1 / r2 / r6, [pc, #imm]
    const size_t at = 2 * r, lit = 2 * code.size() + 4 * r;
    code[r] = uint16_t((r == 2 ? 0x4E00 : 0x4900 + 0x100 * r) | ((lit - ((at + 4) & ~size_t(3))) / 4));
  }
  std::vector<uint8_t> bytes;
  for (uint16_t h : code) bytes.insert(bytes.end(), {uint8_t(h), uint8_t(h >> 8)});
  for (uint32_t w : literals) bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
  return bytes;
}

// A loop that only waits costs no instructions while the erase runs, yet the
// core sees it end in the same slice as if it had executed every pass; a loop
// that changes a register or RAM on each pass is executed in full. Nothing in
// the environment switches the waiting off.
TEST(ProgramLm3s, WaitLoopOnTheFlashControllerIdlesOnlyWhenNothingChanges) {
  struct Case {
    const char* name;
    std::vector<uint16_t> body;
    bool idles;
    const char* env = nullptr;
  } cases[] = {
      {"pure wait", {}, true},
      {"pure wait, NOWAIT set", {}, true, "NOWAIT"},
      {"register counter", {0x3401}, false},                         // adds r4,#1
      {"RAM counter", {0x6835, 0x3501, 0x6035, 0x2500}, false},      // ldr r5,[r6]; adds; str; movs r5,#0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct EnvVar {
      const char* name;
      ~EnvVar() { if (name != nullptr) unsetenv(name); }
    } env{c.env};
    if (c.env != nullptr) setenv(c.env, "1", 1);
    sim::Target target(sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}});
    sim::DebugPort dp(target, sim::sw_dp_idcode(sim::CoreKind::M3));
    SwdHost host(target, dp);
    host.connect();
    host.halt();
    host.write_block(kLoad, erase_and_poll(c.body));
    host.write32(kData, 0);
    host.reg_write(4, 0);
    host.reg_write(15, kLoad);
    host.reg_write(16, 0x01000000);
    host.run();
    const uint64_t before = target.stats().instructions;
    int slices = 0;
    while (!target.halted() && slices < 100) {
      target.advance(50'000);  // 1 ms at 50 MHz
      ++slices;
    }
    ASSERT_TRUE(target.halted());
    EXPECT_EQ(host.read32(DFSR) & 2u, 2u) << "stopped on the BKPT";
    EXPECT_EQ(slices, 21) << "20 ms of erase, then the loop's end";
    EXPECT_EQ(host.read32(0x400FD008), 0u) << "FMC: the erase is done";
    const uint64_t executed = target.stats().instructions - before;
    if (c.idles) {
      EXPECT_LT(executed, 1000u);
      EXPECT_GE(target.stats().core_wait_us, 19'900u);
    } else {
      EXPECT_GT(executed, 900'000u);
      EXPECT_EQ(target.stats().core_wait_us, 0u);
      EXPECT_GT(host.reg_read(4) + host.read32(kData), 140'000u) << "every pass ran";
    }
  }
}

// Code in RAM erases a page through the partner chips' ISP controller (the
// command and address set by the debugger) and polls the trigger:
//   ldr r1,=TRIG ; movs r2,#1 ; str r2,[r1] ; loop: ldr r3,[r1] ;
//   lsls r3,r3,#31 ; bne loop ; bkpt
std::vector<uint8_t> isp_erase_and_poll() {
  const uint16_t code[] = {0x4903, 0x2201, 0x600A, 0x680B, 0x07DB, 0xD1FC, 0xBE00, 0xBF00};
  std::vector<uint8_t> bytes;
  for (uint16_t h : code) bytes.insert(bytes.end(), {uint8_t(h), uint8_t(h >> 8)});
  for (uint8_t b : {0x10, 0xC0, 0x00, 0x50}) bytes.push_back(b);  // 0x5000C010
  return bytes;
}

// Breakpoint comparators that point into the pages the RAM code erases watch
// instruction fetches at their addresses only: the store that starts the
// erase runs once, the wait on the controller ends, the routine reaches its
// BKPT and the page is erased, call after call. Afterwards a fetch at a
// comparator's address (now erased flash) still halts the core there.
TEST(ProgramErase, BreakpointsInThePagesTheCoreErasesLeaveTheRoutineAlone) {
  constexpr uint32_t LM3S_FMA = 0x400FD000, LM3S_FMD = 0x400FD004, LM3S_FMC = 0x400FD008, LM3S_FCRIS = 0x400FD00C;
  constexpr uint32_t ISP_LOCK = 0x50000100, ISP_CTL = 0x5000C000, ISP_ADDR = 0x5000C004, ISP_DATA = 0x5000C008,
                     ISP_CMD = 0x5000C00C, ISP_TRIG = 0x5000C010;
  struct Case {
    const char* chip;
    sim::CoreKind core;
    uint32_t page;     // the second page erased; the first is the one after it
    uint32_t bkpt_at;  // the routine's BKPT
  } cases[] = {
      {"LM3S6432", sim::CoreKind::M3, 0x400, kLoad + 14},
      {"VC7128", sim::CoreKind::M0, 0x200, kLoad + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    const bool isp = c.core == sim::CoreKind::M0;
    sim::Target target(sim::TargetConfig{.chip = c.chip, .core = {}, .flash_file = {}});
    sim::DebugPort dp(target, sim::sw_dp_idcode(c.core));
    SwdHost host(target, dp);
    host.connect();
    host.halt();
    if (isp) {
      for (uint32_t b : {0x3A, 0x7C, 0xE5}) host.write32(ISP_LOCK, b);
      host.write32(ISP_CTL, 1);  // ISP enable
    }
    const uint32_t page_size = target.chip().flash_page;
    // A programmed word in each page, so that each erase shows.
    for (uint32_t at : {c.page + 8, c.page + page_size + 8}) {
      if (isp) {
        host.write32(ISP_CMD, 0x21);
        host.write32(ISP_ADDR, at);
        host.write32(ISP_DATA, 0x12345678);
        host.write32(ISP_TRIG, 1);
      } else {
        host.write32(LM3S_FMA, at);
        host.write32(LM3S_FMD, 0x12345678);
        host.write32(LM3S_FMC, 0xA4420001);
      }
      target.tick_time_us(100);
      ASSERT_EQ(host.read32(at), 0x12345678u);
    }
    host.write32(FP_CTRL, 3);                               // KEY | ENABLE
    host.write32(FP_COMP0, 0x40000001 | c.page);            // the page's first halfword
    host.write32(FP_COMP0 + 4, 0xC0000001 | (c.page + 8));  // both halfwords of the programmed word
    host.write32(FP_COMP0 + 8, 0x80000001 | (c.page + page_size + 0x10));
    host.write_block(kLoad, isp ? isp_erase_and_poll() : erase_and_poll({}));

    for (uint32_t page : {c.page + page_size, c.page, c.page}) {
      SCOPED_TRACE(testing::Message() << "erase 0x" << std::hex << page);
      if (isp) {
        host.write32(ISP_CMD, 0x22);
        host.write32(ISP_ADDR, page);
      } else {
        host.write32(LM3S_FMA, page);
      }
      const uint64_t ops = target.stats().flash_ops, before = target.stats().instructions;
      host.reg_write(15, kLoad);
      host.reg_write(16, 0x01000000);
      host.write32(DFSR, 0x1F);
      host.run();
      int slices = 0;
      while (!target.halted() && slices < 100) {
        target.advance(50'000);  // 1 ms at 50 MHz
        ++slices;
      }
      ASSERT_TRUE(target.halted()) << "the routine never returned";
      EXPECT_EQ(host.read32(DFSR), 2u) << "halted by the routine's BKPT, not by a comparator";
      EXPECT_EQ(host.reg_read(15), c.bkpt_at);
      EXPECT_GT(target.stats().instructions - before, 6u);
      EXPECT_EQ(target.stats().flash_ops - ops, 1u) << "one erase started, once";
      if (isp) {
        EXPECT_EQ(host.read32(ISP_CTL) & 0x40u, 0u) << "no ISP failure";
      } else {
        EXPECT_EQ(host.read32(LM3S_FCRIS) & 1u, 0u) << "no access error";
      }
      EXPECT_EQ(host.read32(page + 8), 0xFFFFFFFFu) << "the page is erased";
    }

    // The comparators still watch their addresses in the erased page.
    host.reg_write(15, c.page + 8);
    host.write32(DFSR, 0x1F);
    host.run();
    target.advance(1000);
    ASSERT_TRUE(target.halted());
    EXPECT_EQ(host.reg_read(15), c.page + 8);
    EXPECT_EQ(host.read32(DFSR), 2u);
  }
}

}  // namespace
