// The ZulinkEx JTAG and SWD encoders, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "fake_adapter.h"
#include "scan_chain.h"
#include "lowlevel/wire/cmd_zulinkex.h"
#include "lowlevel/wire/jtag_scan.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"

namespace {

using fake_adapter::bytes;

using testchain::chain;

bytes queued() { return bytes(cmd_buf, cmd_buf + cmd_len); }

bytes cat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class ZulinkExCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_reset();
    cmd_reset();
  }
};

TEST_F(ZulinkExCmd, JtagScansForOneFourBitTap) {
  const chain one({4}, 0);
  const auto& j = zulinkex_jtag_cmd;
  struct Case {
    const char* what;
    void (*queue)(const jtag_setting*);
    bytes expected;
  };
  const Case cases[] = {
      {"IR DPACC", [](const jtag_setting* c) { zulinkex_jtag_cmd.writeIR(c, 0x0A); },
       {0x09, 0x03, 0x0C, 0x03, 0x03, 0x02, 0x09, 0x03, 0x8C}},
      {"IR APACC", [](const jtag_setting* c) { zulinkex_jtag_cmd.writeIR(c, 0x0B); },
       {0x09, 0x03, 0x0C, 0x03, 0x03, 0x06, 0x09, 0x03, 0x8C}},
      {"IR IDCODE", [](const jtag_setting* c) { zulinkex_jtag_cmd.writeIR(c, 0x0E); },
       {0x09, 0x03, 0x0C, 0x03, 0x03, 0x03, 0x09, 0x03, 0x8C}},
      {"write CTRL/STAT power-up", [](const jtag_setting* c) { zulinkex_jtag_cmd.writeReg(c, 0x4, 0x50000000); },
       {0x09, 0x03, 0x04, 0x03, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x05, 0x09, 0x03, 0x0C}},
      {"write CTRL/STAT 0x20", [](const jtag_setting* c) { zulinkex_jtag_cmd.writeReg(c, 0x4, 0x20); },
       {0x09, 0x03, 0x04, 0x03, 0x03, 0x01, 0x02, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09, 0x03, 0x0C}},
      {"read DRW", [](const jtag_setting* c) { zulinkex_jtag_cmd.readReg(c, 0xC); },
       {0x09, 0x03, 0x04, 0x03, 0x03, 0x03, 0x02, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00, 0x09, 0x03, 0x0C}},
      {"read DRW with capture", [](const jtag_setting* c) { zulinkex_jtag_cmd.readRegResult(c, 0xC); },
       {0x09, 0x03, 0x04, 0x07, 0x04, 0x00, 0x03, 0x80, 0x00, 0x00, 0x00, 0x09, 0x03, 0x0C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cmd_reset();
    c.queue(&one);
    EXPECT_EQ(queued(), c.expected);
  }
  cmd_reset();
  EXPECT_EQ(j.readRegResult(&one, 0xC), 5);
  EXPECT_EQ(jtag_capture_bytes(&one), 5u);
}

TEST_F(ZulinkExCmd, JtagScansThroughLongerChains) {
  // A 5-bit TAP nearer TDO in BYPASS, then the 4-bit target.
  const chain two({5, 4}, 1);
  zulinkex_jtag_cmd.writeIR(&two, 0x0E);
  EXPECT_EQ(queued(), (bytes{0x09, 0x03, 0x0C, 0x03, 0x07, 0xFB, 0x09, 0x03, 0x8C}));

  cmd_reset();
  const chain target_second({4, 4}, 1);
  EXPECT_EQ(zulinkex_jtag_cmd.readIdcode(&target_second), 5);  // 1 BYPASS bit + 32
  EXPECT_EQ(queued(), (bytes{0x09, 0x03, 0x04, 0x04, 0x04, 0x00, 0x09, 0x03, 0x0C}));
}

// Reply bytes that carry `bits` (first captured bit first) as the adapter
// sends them: the first captured bit in bit 7 of the first byte.
void reply_with_bits(const std::vector<int>& bits) {
  bytes r((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) r[i / 8] |= uint8_t(0x80 >> (i % 8));
  cmd_reset();
  std::copy(r.begin(), r.end(), cmd_buf);
  cmd_replyLen = uint32_t(r.size());
}

std::vector<int> capture(uint32_t skip, uint32_t value, uint32_t total) {
  std::vector<int> bits(total, 0);
  for (uint32_t k = 0; k < 32; ++k) bits[skip + k] = (value >> k) & 1;
  return bits;
}

TEST_F(ZulinkExCmd, JtagDecodersSkipBypassAndAcknowledgeBits) {
  const chain target_second({4, 4}, 1);
  reply_with_bits(capture(1, 0x4BA00477, 40));
  EXPECT_EQ(zulinkex_jtag_cmd.getIdcode(&target_second), 0x4BA00477u);

  const chain one({4}, 0);
  reply_with_bits(capture(3, 0xCAFEF00D, 40));
  EXPECT_EQ(zulinkex_jtag_cmd.getReadValue(&one), 0xCAFEF00Du);
  EXPECT_EQ(cmd_pos, 5u);

  std::vector<int> short_reply = capture(3, 0xCAFEF00D, 40);
  short_reply.resize(32);
  reply_with_bits(short_reply);  // 4 of 5 bytes: nothing taken
  EXPECT_EQ(zulinkex_jtag_cmd.getReadValue(&one), 0u);
  EXPECT_EQ(cmd_pos, 0u);
}

// For 7, 15, ... TAPs the plain fill rule gives no fill, and a target listed
// last would have its last data bit outside the capture.
TEST_F(ZulinkExCmd, JtagCaptureCoversTheTargetOfSevenAndFifteenTapChains) {
  for (uint32_t taps : {1u, 6u, 7u, 8u, 15u}) {
    SCOPED_TRACE(taps);
    const chain c(std::vector<uint32_t>(taps, 4), int32_t(taps - 1));
    cmd_reset();
    const uint32_t n = zulinkex_jtag_cmd.readRegResult(&c, 0xC);
    EXPECT_GE(8 * n, (taps - 1) + 3 + 32) << "capture must hold every bit of the target";
    EXPECT_EQ(n, jtag_capture_bytes(&c));
    EXPECT_EQ(cmd_buf[4], n - 1);
    // One packet of n + 3 bytes between the two TMS packets: the scan is T = 8n + 1 bits.
    EXPECT_EQ(cmd_len, 3u + 3u + n + 3u);
    reply_with_bits(capture(taps - 1 + 3, 0x80000001, 8 * n));
    EXPECT_EQ(zulinkex_jtag_cmd.getReadValue(&c), 0x80000001u);
  }
}

TEST_F(ZulinkExCmd, EmptyChainQueuesNothing) {
  const chain none({}, 0);
  zulinkex_jtag_cmd.writeIR(&none, 0x0A);
  zulinkex_jtag_cmd.writeReg(&none, 0x4, 1);
  EXPECT_EQ(zulinkex_jtag_cmd.readRegResult(&none, 0xC), 0);
  EXPECT_EQ(zulinkex_jtag_cmd.readIdcode(&none), 0);
  EXPECT_EQ(cmd_len, 0u);
}

TEST_F(ZulinkExCmd, SwdPackets) {
  const auto& s = zulinkex_swd_cmd;
  s.writeDP(0x4, 0x50000000);
  s.writeAP(0xC, 0x12345678);
  EXPECT_EQ(s.readAP(0xC), 4u);
  EXPECT_EQ(s.readDP(0x0), 4u);
  EXPECT_EQ(s.readAPBlock(0xC, 0), 0u);
  s.writeAPBlock(0xC, nullptr, 0);
  EXPECT_EQ(s.readAPBlock(0xC, 0x104), 0x104u);
  EXPECT_EQ(queued(), cat({{0x41, 0x04, 0x00, 0x00, 0x00, 0x0A},
                           {0x41, 0x0D, 0x1E, 0x6A, 0x2C, 0x48},
                           {0x40, 0x0D},
                           {0x40, 0x00},
                           {0x42, 0x0D, 0x04, 0x01}}));

  cmd_reset();
  const uint8_t data[8] = {0x01, 0x02, 0x03, 0x04, 0x80, 0x40, 0x20, 0x10};
  s.writeAPBlock(0xC, data, 8);
  EXPECT_EQ(queued(), (bytes{0x43, 0x0D, 0x08, 0x00, 0x80, 0x40, 0xC0, 0x20, 0x01, 0x02, 0x04, 0x08}));
  EXPECT_EQ(data[0], 0x01);  // the caller's data is not changed
}

TEST_F(ZulinkExCmd, SwdReplyWords) {
  const bytes reply = {0x80, 0x00, 0x00, 0x00, 0x1E, 0x6A, 0x2C, 0x48, 0xFF, 0xFF};
  std::copy(reply.begin(), reply.end(), cmd_buf);
  cmd_replyLen = uint32_t(reply.size());
  EXPECT_EQ(zulinkex_swd_cmd.getReadValue(), 1u);
  EXPECT_EQ(zulinkex_swd_cmd.getReadValue(), 0x12345678u);
  EXPECT_EQ(zulinkex_swd_cmd.getReadValue(), 0xFFFFFFFFu);  // 2 bytes left

  cmd_pos = 0;
  uint32_t words[3] = {0, 0, 0};
  EXPECT_EQ(zulinkex_swd_cmd.getReadBlock(words, 12), 3u);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 0x12345678u);
  EXPECT_EQ(words[2], 0xFFFFFFFFu);
}

TEST_F(ZulinkExCmd, SwdBlockThatDoesNotFitIsNotQueued) {
  cmd_len = CMD_BUF_SIZE - 100;
  const std::vector<uint8_t> data(1024, 0x55);
  zulinkex_swd_cmd.writeAPBlock(0xC, data.data(), 1024);
  EXPECT_EQ(cmd_len, CMD_BUF_SIZE - 100);
  EXPECT_TRUE(cmd_overflowed());
}

}  // namespace
