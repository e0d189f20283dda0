// The FLM algorithms run on the simulated partner chips: each function's
// effect on the chip's flash and ISP controller.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "algo_image.h"
#include "algo_runner.h"
#include "sim/target.h"

namespace {

constexpr uint32_t FMC_CTL = 0x5000C000, FMC_CTL2 = 0x5000C01C, REG_LOCK = 0x50000100, PWR_CTL = 0x50000200;

struct Case {
  const char* image;
  const char* chip;
  uint32_t base;
  bool vc7xx;
};

std::string name_of(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.vc7xx ? "Vc7xx" : "Vz900") + "_at_" +
         std::to_string(info.param.base - 0x20000000);
}

class FlmRun : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    image_ = flashtest::load_algo_image(flmtest::flm_path(GetParam().image));
    ASSERT_TRUE(image_);
    runner_ = std::make_unique<flmtest::FlmRunner>(target_, *image_, GetParam().base);
  }
  uint32_t call(const char* fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0) {
    auto r = runner_->call(fn, a0, a1, a2);
    return r ? *r : 0xDEADBEEF;
  }
  std::vector<uint8_t> flash(uint32_t addr, uint32_t length) { return runner_->read_bytes(addr, length); }
  uint32_t flash_size() const { return target_.chip().flash_size; }

  sim::Target target_{sim::TargetConfig{.chip = GetParam().chip, .core = {}, .flash_file = {},
                                        .fpb_code_comparators = 0}};
  std::optional<flashtest::AlgoImage> image_;
  std::unique_ptr<flmtest::FlmRunner> runner_;
};

TEST_P(FlmRun, InitEnablesIspAndUnInitLeavesTheLockAsTheChipExpects) {
  ASSERT_EQ(call("Init", 0, 12000000, 1), 0u);
  const uint32_t ctl = runner_->read32(FMC_CTL);
  EXPECT_EQ(ctl & (GetParam().vc7xx ? 0x31u : 0x13u), GetParam().vc7xx ? 0x31u : 0x13u);
  if (GetParam().vc7xx) {
    EXPECT_EQ(runner_->read32(PWR_CTL) & 4u, 4u) << "flash clock on";
    EXPECT_EQ(runner_->read32(FMC_CTL2) & 1u, 1u);
  }
  ASSERT_EQ(call("UnInit", 1), 0u);
  EXPECT_EQ(runner_->read32(FMC_CTL) & 1u, 0u) << "ISP off";
  // The VZ900 locks its registers again; the VC7xx leaves them open.
  EXPECT_EQ(runner_->read32(REG_LOCK), GetParam().vc7xx ? 1u : 0u);
}

TEST_P(FlmRun, FlashClockSwitchedOffBySoftware) {
  // Another program stopped the flash controller's clock: the VC7xx algorithm
  // starts it again, the VZ900's does not and its commands fail.
  for (uint8_t b : sim::kIspUnlockSequence) runner_->write32(REG_LOCK, b);
  runner_->write32(PWR_CTL, 0);
  ASSERT_EQ(runner_->read32(PWR_CTL) & 4u, 0u);
  ASSERT_EQ(call("Init", 0, 0, 1), 0u);
  EXPECT_EQ(runner_->read32(PWR_CTL) & 4u, GetParam().vc7xx ? 4u : 0u);
  EXPECT_EQ(call("EraseSector", 0), GetParam().vc7xx ? 0u : 1u);
}

TEST_P(FlmRun, EraseProgramReadAndBlankCheckOnePage) {
  ASSERT_EQ(call("Init", 0, 0, 2), 0u);
  std::vector<uint8_t> data(512);
  std::iota(data.begin(), data.end(), uint8_t(7));
  const uint32_t buf = runner_->buffer();
  runner_->write_bytes(buf, data);

  ASSERT_EQ(call("EraseSector", 0x200), 0u);
  EXPECT_EQ(flash(0x200, 512), std::vector<uint8_t>(512, 0xFF));
  EXPECT_EQ(call("BlankCheck", 0x200, 512, 0xFF), 0u);

  ASSERT_EQ(call("ProgramPage", 0x200, 512, buf), 0u);
  EXPECT_EQ(flash(0x200, 512), data);
  EXPECT_EQ(call("BlankCheck", 0x200, 512, 0xFF), 1u);

  const uint32_t back = buf + 1024 + 1;  // any alignment
  ASSERT_EQ(call("ReadPage", 0x200, 512, back), 0u);
  EXPECT_EQ(runner_->read_bytes(back, 512), data);

  // One byte other than 0xFF anywhere in an erased page is found.
  ASSERT_EQ(call("EraseSector", 0x400), 0u);
  runner_->write_bytes(buf, {0xFF, 0xFF, 0xFF, 0x7F});
  ASSERT_EQ(call("ProgramPage", 0x5FC, 4, buf), 0u);
  EXPECT_EQ(call("BlankCheck", 0x400, 512, 0xFF), 1u);
  EXPECT_EQ(call("BlankCheck", 0x400, 508, 0xFF), 0u);
}

TEST_P(FlmRun, ProgramPageDropsATailShorterThanAWord) {
  ASSERT_EQ(call("Init", 0, 0, 2), 0u);
  ASSERT_EQ(call("EraseSector", 0), 0u);
  runner_->write_bytes(runner_->buffer(), {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(call("ProgramPage", 0, 6, runner_->buffer()), 0u);
  EXPECT_EQ(flash(0, 8), (std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_P(FlmRun, EraseChipErasesTheWholeFlash) {
  ASSERT_EQ(call("Init", 0, 0, 1), 0u);
  runner_->write_bytes(runner_->buffer(), {0, 0, 0, 0});
  for (uint32_t a : {0u, 0x8000u, flash_size() - 4}) ASSERT_EQ(call("ProgramPage", a, 4, runner_->buffer()), 0u);
  const uint64_t ops_before = target_.stats().flash_ops;
  ASSERT_EQ(call("EraseChip"), 0u);
  EXPECT_EQ(flash(0, flash_size()), std::vector<uint8_t>(flash_size(), 0xFF));
  // The VC7xx erases page by page (256 pages of 512 bytes), the VZ900 in one command.
  EXPECT_EQ(target_.stats().flash_ops - ops_before, GetParam().vc7xx ? 256u : 1u);
}

TEST_P(FlmRun, FailedIspCommandIsReportedAndItsFlagCleared) {
  ASSERT_EQ(call("Init", 0, 0, 2), 0u);
  runner_->write_bytes(runner_->buffer(), {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(call("ProgramPage", flash_size(), 8, runner_->buffer()), 1u) << "address beyond the flash";
  EXPECT_EQ(runner_->read32(FMC_CTL) & 0x40u, 0u) << "failure flag cleared";
  EXPECT_EQ(call("EraseSector", 0x200000), 1u) << "no flash there";
  EXPECT_EQ(call("ReadPage", flash_size(), 4, runner_->buffer()), 1u);
  EXPECT_EQ(runner_->read32(FMC_CTL) & 0x40u, 0u);
  // A later command works again.
  EXPECT_EQ(call("EraseSector", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, FlmRun,
                         ::testing::Values(Case{"vz900_algo.FLM", "RB3064", 0x20000000, false},
                                           Case{"vz900_algo.FLM", "RB3064", 0x20000800, false},
                                           Case{"vc7xx_icp_algo.FLM", "VC7128", 0x20000000, true},
                                           Case{"vc7xx_icp_algo.FLM", "VC7128", 0x20000800, true}),
                         name_of);

}  // namespace
