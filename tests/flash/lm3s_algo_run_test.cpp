// The LM3S algorithm running as Thumb code on the simulated target's core,
// driving the simulated flash controller, called through ExecFunction.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "algo_image.h"
#include "algo_runner.h"
#include "flash/source/framework/FlashAlgorithm.h"
#include "sim/chip.h"
#include "sim/target.h"

using flashtest::AlgoImage;
using flashtest::AlgoRunner;

namespace {

constexpr uint32_t kUsecrl = 0x400FE140;
constexpr uint32_t kFlashSize = 0x18000;
constexpr uint32_t kSector = 0x400;

const sim::ChipModel* lm3s_96k_chip() {
  for (const sim::ChipModel& c : sim::chips())
    if (c.flash_ctrl == sim::FlashCtrlKind::Lm3s && c.flash_size == kFlashSize) return &c;
  return nullptr;
}

class Lm3sAlgo : public ::testing::Test {
 protected:
  void SetUp() override {
    chip_ = lm3s_96k_chip();
    ASSERT_NE(chip_, nullptr) << "no simulated LM3S chip with 96 KB of flash";
    auto image = flashtest::load_algo_image(flashtest::lm3s_image_path());
    ASSERT_TRUE(image.has_value());
    image_ = *image;
    sim::TargetConfig config;
    config.chip = chip_->name;
    if (!chip_->core) config.core = sim::CoreKind::M3;
    target_ = std::make_unique<sim::Target>(config);
  }

  // Loads the image at an offset into RAM (0 unless a test shows position independence).
  AlgoRunner& load(uint32_t ram_offset = 0) {
    runner_ = std::make_unique<AlgoRunner>(*target_, image_, chip_->ram_base + ram_offset);
    return *runner_;
  }

  std::vector<uint32_t> flash_words(uint32_t addr, uint32_t bytes) {
    std::vector<uint32_t> out;
    for (uint32_t a = addr; a < addr + bytes; a += 4) out.push_back(runner_->read32(a));
    return out;
  }

  static std::vector<uint32_t> pattern(uint32_t words, uint32_t seed) {
    std::vector<uint32_t> v(words);
    for (uint32_t i = 0; i < words; ++i) v[i] = seed * 0x9E3779B9u + i * 0x01010101u;
    return v;
  }

  const sim::ChipModel* chip_ = nullptr;
  AlgoImage image_;
  std::unique_ptr<sim::Target> target_;
  std::unique_ptr<AlgoRunner> runner_;
};

TEST_F(Lm3sAlgo, InitSetsUsecrlToTheClockInMhzMinusOne) {
  AlgoRunner& algo = load();
  struct Case { uint32_t clk; uint32_t usecrl; };
  const Case cases[] = {{50000000, 49}, {20000000, 19}, {8000000, 7}, {2000000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clk);
    EXPECT_EQ(algo.call("FlashInit", 0, c.clk, ALGO_OP_PROGRAM), 0u);
    EXPECT_EQ(algo.read32(kUsecrl), c.usecrl);
  }
}

// An unknown clock (0, as a device record without a reset clock gives) or one
// that comes to less than 1 MHz must not program an all-ones microsecond reload.
TEST_F(Lm3sAlgo, InitWithoutAUsableClockKeepsUsecrl) {
  AlgoRunner& algo = load();
  ASSERT_EQ(algo.call("FlashInit", 0, 50000000, ALGO_OP_ERASE), 0u);
  for (uint32_t clk : {0u, 1u, 1000000u}) {
    SCOPED_TRACE(clk);
    EXPECT_EQ(algo.call("FlashInit", 0, clk, ALGO_OP_ERASE), 0u);
    EXPECT_EQ(algo.read32(kUsecrl), 49u);
  }
  EXPECT_EQ(algo.call("FlashUnInit", ALGO_OP_ERASE), 0u);
}

// The image runs wherever .text is placed in RAM.
TEST_F(Lm3sAlgo, EraseAndProgramASectorAtTwoRamBases) {
  for (uint32_t ram_offset : {0u, 0x400u}) {
    SCOPED_TRACE(ram_offset);
    AlgoRunner& algo = load(ram_offset);
    const auto before_prev = flash_words(0x000, kSector);
    const auto before_next = flash_words(0x800, kSector);
    const auto data = pattern(kSector / 4, ram_offset + 1);

    ASSERT_EQ(algo.call("FlashInit", 0, 50000000, ALGO_OP_PROGRAM), 0u);
    EXPECT_EQ(algo.call("FlashEraseSector", 0x400), 0u);
    EXPECT_EQ(flash_words(0x400, kSector), std::vector<uint32_t>(kSector / 4, 0xFFFFFFFF));
    algo.write_words(algo.buffer(), data);
    EXPECT_EQ(algo.call("FlashProgramPage", 0x400, kSector, algo.buffer()), 0u);
    EXPECT_EQ(flash_words(0x400, kSector), data);
    EXPECT_EQ(flash_words(0x000, kSector), before_prev);
    EXPECT_EQ(flash_words(0x800, kSector), before_next);
  }
}

// Misaligned requests are refused before the controller is touched; a size of 0
// programs nothing and succeeds.
TEST_F(Lm3sAlgo, RefusedAndEmptyRequestsStartNoFlashOperation) {
  AlgoRunner& algo = load();
  ASSERT_EQ(algo.call("FlashInit", 0, 50000000, ALGO_OP_PROGRAM), 0u);
  const auto data = pattern(4, 7);
  algo.write_words(algo.buffer(), data);
  struct Case { const char* fn; uint32_t a1, a2; uint32_t result; };
  const Case cases[] = {
      {"FlashEraseSector", 0x200, 0, 1},
      {"FlashEraseSector", 0x401, 0, 1},
      {"FlashProgramPage", 0x402, 16, 1},
      {"FlashProgramPage", 0x400, 6, 1},
      {"FlashProgramPage", 0x400, 0, 0},
  };
  const auto flash_before = flash_words(0, 0x800);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.a1) + " " + std::to_string(c.a2));
    const uint64_t ops = target_->stats().flash_ops;
    EXPECT_EQ(algo.call(c.fn, c.a1, c.a2, algo.buffer()), c.result);
    EXPECT_EQ(target_->stats().flash_ops, ops);
  }
  EXPECT_EQ(flash_words(0, 0x800), flash_before);
}

TEST_F(Lm3sAlgo, ProgramOutsideTheFlashReportsTheAccessError) {
  AlgoRunner& algo = load();
  ASSERT_EQ(algo.call("FlashInit", 0, 50000000, ALGO_OP_PROGRAM), 0u);
  algo.write_words(algo.buffer(), pattern(1, 3));
  EXPECT_EQ(algo.call("FlashProgramPage", kFlashSize, 4, algo.buffer()), 1u);
  // The flag is cleared at the start of the next call, which then succeeds.
  EXPECT_EQ(algo.call("FlashEraseSector", 0), 0u);
  EXPECT_EQ(algo.call("FlashProgramPage", 0, 4, algo.buffer()), 0u);
}

TEST_F(Lm3sAlgo, EraseChipClearsBothHalvesOfTheFlash) {
  AlgoRunner& algo = load();
  ASSERT_EQ(algo.call("FlashInit", 0, 50000000, ALGO_OP_CHIP_ERASE), 0u);
  const auto data = pattern(kSector / 4, 11);
  algo.write_words(algo.buffer(), data);
  for (uint32_t addr : {0x0u, 0x10000u, kFlashSize - kSector}) {
    ASSERT_EQ(algo.call("FlashEraseSector", addr), 0u);
    ASSERT_EQ(algo.call("FlashProgramPage", addr, kSector, algo.buffer()), 0u);
    ASSERT_EQ(flash_words(addr, kSector), data);
  }
  EXPECT_EQ(algo.call("FlashEraseChip"), 0u);
  const auto all = flash_words(0, kFlashSize);
  for (size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(all[i], 0xFFFFFFFFu) << "word at 0x" << std::hex << 4 * i;
}

}  // namespace
