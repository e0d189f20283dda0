// The ZulinkEx JTAG low level through a long scan chain: a whole block's scans
// are longer than the USB driver takes in one write and must still land.
#include <gtest/gtest.h>

#include <vector>

#include "conformance_fixture.h"
#include "lowlevel/errors.h"

namespace conformance {
namespace {

class ZulinkExJtagLongChain : public LowlevelFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = missing_binaries(); !missing.empty())
      GTEST_SKIP() << "the simulator is not built yet (" << missing << ")";
    const lowlevel_target* row = lowlevel_target_named("ZulinkExJtag_LM3S");
    ASSERT_NE(row, nullptr);
    target_ = *row;
    target_.chain_ir.assign(24, 4);
    target_.chain_target = 12;
    ASSERT_TRUE(bring_up(target_));
  }
  void TearDown() override { tear_down(); }
};

TEST_F(ZulinkExJtagLongChain, BlockRoundTripThroughTwentyFourTaps) {
  connect();
  ll().halt();
  ASSERT_TRUE(wait_halted());
  std::vector<uint8_t> out(ll().getBlockSize());
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 13 + 1);
  ll().writeBlock(0x20000200, out.data(), uint32_t(out.size()));
  std::vector<uint32_t> in(out.size() / 4);
  ll().readBlock(0x20000200, in.data(), uint32_t(out.size()));
  for (size_t w = 0; w < in.size(); ++w)
    ASSERT_EQ(in[w], out[4 * w] | out[4 * w + 1] << 8 | out[4 * w + 2] << 16 | uint32_t(out[4 * w + 3]) << 24)
        << "word " << w;
  EXPECT_EQ(last_error, 0);
}

}  // namespace
}  // namespace conformance
