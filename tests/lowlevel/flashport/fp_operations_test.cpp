// The flash port's operations over the LM3S algorithm and flash controller of
// the simulated target, and over the test algorithm where the LM3S one cannot
// show a behaviour (algorithm-side verify and blank check, no chip erase).
#include <gtest/gtest.h>

#include <algorithm>

#include "lowlevel/errors.h"
#include "lowlevel/flashport/fp_port.h"
#include "progress_log.h"
#include "sim_flash_target.h"

using namespace fptest;

namespace {

constexpr uint32_t MODE_CHECK_FAILS = 3, MODE_CHECK_HANGS = 4;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + seed);
  return v;
}

class Lm3s : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_reset();
    fp_port_elf_reset();
    g_progress.clear();
    ASSERT_EQ(fp_port_elf.init(t.up(), t.device(), lm3s_algo_path().c_str()), 1);
    ASSERT_EQ(fp_port_elf.loadDriver(), 1);
  }
  void TearDown() override { fp_port_elf_reset(); }

  // Sectors 0..n-1 programmed with zeros.
  void zero_sectors(uint32_t n) {
    const std::vector<uint8_t> zeros(n * 1024, 0);
    ASSERT_EQ(fp_port_elf.program(0, zeros.data(), n * 1024, nullptr), 1);
  }
  bool erased(uint32_t sector) {
    const std::vector<uint8_t> got = t.read(sector * 1024, 1024);
    return std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0xFF; });
  }

  SimFlashTarget t{Access::Queued, 0x8000, 50000000};
};

TEST_F(Lm3s, ProgramsInPagesAndVerifies) {
  const std::vector<uint8_t> data = pattern(2500, 1);
  ASSERT_EQ(fp_port_elf.program(0, data.data(), 2500, &kProgressLog), 1);
  EXPECT_EQ(g_progress, (std::vector<std::string>{"begin 2500 Program", "step 1024", "step 2048", "step 2500", "done"}));
  EXPECT_EQ(t.read(0, 2500), data);
  EXPECT_EQ(t.read(2500, 4), std::vector<uint8_t>(4, 0xFF));
  g_progress.clear();
  EXPECT_EQ(fp_port_elf.verify(0, data.data(), 2500, &kProgressLog), 1);
  EXPECT_EQ(g_progress.front(), "begin 2500 Verify");
  EXPECT_EQ(last_error, 0);
}

TEST_F(Lm3s, VerifyDifferenceInTheLastByteOverwritesAnEarlierCode) {
  std::vector<uint8_t> data = pattern(2048, 7);
  ASSERT_EQ(fp_port_elf.program(2, data.data(), 2048, nullptr), 1);
  data.back() ^= 1;
  error_raise(ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(fp_port_elf.verify(2, data.data(), 2048, &kProgressLog), 0);
  EXPECT_EQ(last_error, ERR_VERIFY);
  EXPECT_EQ(g_progress.back(), "failed");
}

TEST_F(Lm3s, EraseRangeErasesEverySectorItOverlaps) {
  struct Case {
    uint32_t addr, length;
    std::vector<bool> erasedAfter;  // sectors 0..3
  };
  const Case cases[] = {
      {0x400, 0x400, {false, true, false, false}},
      {0x200, 0x400, {true, true, false, false}},
      {0x7FF, 2, {false, true, true, false}},
      {0x400, 0, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << "+" << c.length);
    zero_sectors(4);
    ASSERT_EQ(fp_port_elf.eraseRange(c.addr, c.length, nullptr), 1);
    for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(erased(s), c.erasedAfter[s]) << "sector " << s;
  }
}

TEST_F(Lm3s, EraseSectorsReportsTheSelectedSizes) {
  zero_sectors(4);
  std::vector<uint32_t> select(FP_SELECT_ENTRIES, 0);
  select[1] = select[3] = 1;
  ASSERT_EQ(fp_port_elf.eraseSectors(select.data(), 4, &kProgressLog), 1);
  EXPECT_EQ(g_progress, (std::vector<std::string>{"begin 2048 Erase", "step 1024", "step 2048", "done"}));
  EXPECT_FALSE(erased(0));
  EXPECT_TRUE(erased(1));
  EXPECT_FALSE(erased(2));
  EXPECT_TRUE(erased(3));
}

TEST_F(Lm3s, ChipEraseAndBlankCheck) {
  zero_sectors(2);
  std::vector<uint32_t> select(FP_SELECT_ENTRIES, 0);
  select[1] = 1;
  error_raise(ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(fp_port_elf.blankCheckSectors(select.data(), FP_SELECT_ENTRIES, &kProgressLog), 0);
  EXPECT_EQ(last_error, ERR_BLANK_CHECK);
  EXPECT_EQ(g_progress, (std::vector<std::string>{"begin 1024 Blank Check", "failed"}));

  errors_reset();
  g_progress.clear();
  ASSERT_EQ(fp_port_elf.eraseChip(&kProgressLog), 1);
  EXPECT_EQ(g_progress, (std::vector<std::string>{"begin 100 Chip Erase", "done"}));
  EXPECT_EQ(fp_port_elf.blankCheckRange(0, 0x18000, nullptr), 1);
  EXPECT_EQ(last_error, 0);
}

TEST_F(Lm3s, RefusesARangeBeyondTheFlash) {
  const std::vector<uint8_t> data(2048, 0);
  EXPECT_EQ(fp_port_elf.program(95, data.data(), 2048, nullptr), 0);
  EXPECT_EQ(last_error, ERR_IMAGE_TOO_LARGE);
  errors_reset();
  EXPECT_EQ(fp_port_elf.verify(96, data.data(), 4, nullptr), 0);
  EXPECT_EQ(last_error, ERR_IMAGE_TOO_LARGE);
  EXPECT_TRUE(erased(95));
}

// The test algorithm checks on the target; a time-out keeps its own code,
// a mismatch it reports overwrites.
TEST(AlgorithmChecks, MismatchOverwritesButATimeOutKeepsItsCode) {
  struct Case {
    uint32_t mode;
    int32_t verifyCode, blankCode;
  };
  const Case cases[] = {{MODE_CHECK_FAILS, ERR_VERIFY, ERR_BLANK_CHECK},
                        {MODE_CHECK_HANGS, ERR_DRIVER_FUNCTION_TIMEOUT, ERR_DRIVER_FUNCTION_TIMEOUT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fp_port_elf_reset();
    SimFlashTarget t(Access::Direct, 0x8000, c.mode);
    ASSERT_EQ(fp_port_elf.init(t.up(), t.device(), test_algo_path().c_str()), 1);
    ASSERT_EQ(fp_port_elf.loadDriver(), 1);
    const std::vector<uint8_t> data(2048, 0);
    errors_reset();
    EXPECT_EQ(fp_port_elf.verify(0, data.data(), 2048, nullptr), 0);
    EXPECT_EQ(last_error, c.verifyCode);
    errors_reset();
    EXPECT_EQ(fp_port_elf.blankCheckRange(0, 0x4000, nullptr), 0);
    EXPECT_EQ(last_error, c.blankCode);
    EXPECT_TRUE(t.target().halted());
  }
  fp_port_elf_reset();
}

// A host held up longer than the time-out right after a poll that found the
// function running: a function that ended meanwhile is its result, one that
// hangs still runs out of time.
TEST(AlgorithmChecks, AHostHeldUpPastTheTimeOutStillSeesTheFunctionEnd) {
  struct Case {
    uint32_t mode;
    int verifyResult;
    int32_t error;
  };
  const Case cases[] = {{0, 1, 0}, {MODE_CHECK_FAILS, 0, ERR_VERIFY}, {MODE_CHECK_HANGS, 0, ERR_DRIVER_FUNCTION_TIMEOUT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fp_port_elf_reset();
    SimFlashTarget t(Access::Direct, 0x8000, c.mode);
    ASSERT_EQ(fp_port_elf.init(t.up(), t.device(), test_algo_path().c_str()), 1);
    ASSERT_EQ(fp_port_elf.loadDriver(), 1);
    const std::vector<uint8_t> data = t.read(0, 2048);
    t.awayUs = 60'000'000;
    t.awayInstructions = 1'000'000;
    errors_reset();
    EXPECT_EQ(fp_port_elf.verify(0, data.data(), 2048, nullptr), c.verifyResult);
    EXPECT_EQ(last_error, c.error);
    EXPECT_TRUE(t.target().halted());
  }
  fp_port_elf_reset();
}

TEST(AlgorithmChecks, ChipEraseWithoutItsFunctionErasesSectorBySector) {
  fp_port_elf_reset();
  errors_reset();
  g_progress.clear();
  SimFlashTarget t(Access::Uplevel);
  ASSERT_EQ(fp_port_elf.init(t.up(), t.device(), test_algo_path().c_str()), 1);
  ASSERT_EQ(fp_port_elf.loadDriver(), 1);
  ASSERT_EQ(fp_port_elf.eraseChip(&kProgressLog), 1);
  ASSERT_EQ(g_progress.size(), 1u + 16u + 1u);
  EXPECT_EQ(g_progress.front(), "begin 16384 Erase");
  EXPECT_EQ(g_progress[16], "step 16384");
  fp_port_elf_reset();
}

}  // namespace
