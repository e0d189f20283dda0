// The ZulinkEx JTAG encoder against zusim's clock-level scan chain: the
// target's IDCODE, DP register and memory accesses come back right through
// chains of several TAPs, the target anywhere in them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conformance_fixture.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/adiv5_regs.h"
#include "lowlevel/wire/cmd_zulinkex.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/wire/lowlevel_cmd.h"

using namespace adiv5;

namespace conformance {
namespace {

constexpr uint32_t kJtagDpId = 0x3BA00477;  // the simulated Cortex-M3 r1p1's JTAG-DP

struct chain_case {
  const char* name;
  std::string text;                // zusim --jtag-chain, listed from TDO
  std::vector<uint32_t> ir_lengths;
  int32_t target;                  // index of the JTAG-DP
};

void PrintTo(const chain_case& c, std::ostream* os) { *os << c.name; }

class ZulinkExJtagScans : public LowlevelFixture, public ::testing::TestWithParam<chain_case> {
 protected:
  void SetUp() override {
    if (const std::string missing = missing_binaries(); !missing.empty())
      GTEST_SKIP() << "the simulator is not built yet (" << missing << ")";
    const chain_case& c = GetParam();
    ASSERT_TRUE(bring_up(lowlevel_targets().front(), {"--jtag-chain", c.text}));
    taps_.resize(c.ir_lengths.size());
    for (size_t i = 0; i < taps_.size(); ++i) {
      taps_[i] = tap_info{};
      taps_[i].index = int32_t(i);
      taps_[i].irLen = c.ir_lengths[i];
      taps_[i].next = i + 1 < taps_.size() ? &taps_[i + 1] : nullptr;
    }
    chain_ = {1, taps_.data(), int32_t(taps_.size()), c.target};

    // The link in JTAG mode, the TAPs reset and idle, as the JTAG low level opens it.
    ASSERT_EQ(adapter_loadDll("ZulinkEx"), 1);
    ASSERT_EQ(adapter_plugin.connect(0, &adapter_plugin.handle), 1);
    ASSERT_EQ(adapter_plugin.setDbgClock(adapter_plugin.handle, 1000000), 1);
    const uint8_t open[] = {0x86, 0x01, 0x87, 0x00, 0x80, 0x01, 0x09, 0x05, 0x3E};
    ASSERT_EQ(adapter_plugin.write(adapter_plugin.handle, open, sizeof open), 1);
  }
  void TearDown() override {
    adapter_reset();
    tear_down();
  }

  uint32_t read_dp(uint32_t reg) {
    j.writeIR(&chain_, JTAG_IR_DPACC);
    j.readReg(&chain_, reg);
    const uint32_t n = j.readRegResult(&chain_, reg);
    EXPECT_EQ(cmd_flushAll(), 1);
    EXPECT_EQ(cmd_receive(n), 1);
    return j.getReadValue(&chain_);
  }

  const lowlevel_cmd_jtag& j = zulinkex_jtag_cmd;
  std::vector<tap_info> taps_;
  jtag_setting chain_{};
};

TEST_P(ZulinkExJtagScans, IdcodeRegistersAndMemoryThroughTheChain) {
  j.writeIR(&chain_, JTAG_IR_IDCODE);
  const uint32_t n = j.readIdcode(&chain_);
  ASSERT_EQ(cmd_flushAll(), 1);
  ASSERT_EQ(cmd_receive(n), 1);
  EXPECT_EQ(j.getIdcode(&chain_), kJtagDpId);

  j.writeIR(&chain_, JTAG_IR_DPACC);
  j.writeReg(&chain_, 0x4, 0x50000000);  // CTRL/STAT: power-up requests
  ASSERT_EQ(cmd_flushAll(), 1);
  EXPECT_EQ(read_dp(0x4) & 0xF0000000, 0xF0000000u);  // requests and their acknowledges

  // A word through the MEM-AP: SELECT 0, CSW word, TAR, DRW; read it back posted.
  const uint32_t addr = 0x20000010;
  j.writeReg(&chain_, 0x8, 0);
  j.writeIR(&chain_, JTAG_IR_APACC);
  j.writeReg(&chain_, 0x0, 0xA2000002);
  j.writeReg(&chain_, 0x4, addr);
  j.writeReg(&chain_, 0xC, 0xC001D00D);
  j.writeReg(&chain_, 0x4, addr);
  j.readReg(&chain_, 0xC);
  const uint32_t m = j.readRegResult(&chain_, 0xC);
  ASSERT_EQ(cmd_flushAll(), 1);
  ASSERT_EQ(cmd_receive(m), 1);
  EXPECT_EQ(j.getReadValue(&chain_), 0xC001D00Du);
  EXPECT_EQ(last_error, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ZulinkExJtagScans,
    ::testing::Values(chain_case{"OneTap", "dp", {4}, 0},
                      chain_case{"TargetSecond", "5,dp", {5, 4}, 1},
                      chain_case{"TargetFirst", "dp,8", {4, 8}, 0},
                      chain_case{"TargetInTheMiddle", "4:0x06413041,dp,5", {4, 4, 5}, 1},
                      chain_case{"SevenTapsTargetLast", "3,4,5,6,7,8,dp", {3, 4, 5, 6, 7, 8, 4}, 6},
                      chain_case{"EightTapsTargetLast", "4,4,4,4,4,4,4,dp", {4, 4, 4, 4, 4, 4, 4, 4}, 7},
                      chain_case{"FifteenTapsTargetLast", "4,4,4,4,4,4,4,4,4,4,4,4,4,4,dp",
                                 std::vector<uint32_t>(15, 4), 14}),
    [](const ::testing::TestParamInfo<chain_case>& info) { return info.param.name; });

}  // namespace
}  // namespace conformance
