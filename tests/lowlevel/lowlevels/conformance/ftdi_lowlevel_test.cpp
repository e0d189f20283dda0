// The FTDI low levels through the real IFtdiLink plug-in against zusim's
// MPSSE chip: every batch that expects a reply ends with send-immediate, so
// the chip never holds a reply back until its latency timer runs out, except
// for clearSticky's, which goes without.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conformance_fixture.h"
#include "lowlevel/errors.h"
#include "platform/simwire_client.h"

namespace conformance {
namespace {

class FtdiLowlevel : public LowlevelFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = missing_binaries(); !missing.empty())
      GTEST_SKIP() << "the simulator is not built yet (" << missing << ")";
    const lowlevel_target* row = lowlevel_target_named("FtdiZulink_LM3S");
    ASSERT_NE(row, nullptr);
    target_ = *row;
    ASSERT_TRUE(bring_up(target_));
  }
  void TearDown() override { tear_down(); }

  // A number of the daemon's statistics.
  long long ftdi_stat(const std::string& key) {
    platform::SimConnection link;
    if (!link.connect(zusim_.socket().c_str())) return -1;
    std::vector<uint8_t> reply;
    if (link.request(simwire::OP_STATS, {}, 1000, &reply) != simwire::ST_OK) return -1;
    const std::string json(reply.begin(), reply.end());
    const size_t ftdi = json.find("\"ftdi\"");
    const size_t at = json.find("\"" + key + "\": ", ftdi);
    if (ftdi == std::string::npos || at == std::string::npos) return -1;
    return std::stoll(json.substr(at + key.size() + 4));
  }
};

TEST_F(FtdiLowlevel, RepliesComeWithoutWaitingForTheLatencyTimer) {
  connect();
  ll().halt();
  ASSERT_TRUE(wait_halted());
  std::vector<uint32_t> words(64);
  ll().readBlock(0x20000000, words.data(), 256);
  uint32_t block[LL_REG_BLOCK_WORDS];
  ll().readCoreRegs(block);
  EXPECT_EQ(ll().readIdcode(), target_.expected_id);
  EXPECT_GT(ftdi_stat("send_immediates"), 4);
  EXPECT_EQ(ftdi_stat("latency_waits"), 0);

  ll().clearSticky();
  EXPECT_EQ(ftdi_stat("latency_waits"), 1);
  EXPECT_EQ(ftdi_stat("bad_commands"), 0);
  EXPECT_EQ(last_error, 0);
}

}  // namespace
}  // namespace conformance
