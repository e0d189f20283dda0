// A compiled Thumb program loaded through the debug port, run to its BKPT and
// its result read back, on both cores.
#include <gtest/gtest.h>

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

}  // namespace
