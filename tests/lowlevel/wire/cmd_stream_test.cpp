// The shared command buffer, its sends and receives, register lists and bit streams.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_adapter.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"
#include "lowlevel/wire/lowlevel_cmd.h"

namespace {

using fake_adapter::bytes;

class CmdStream : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_reset();
    cmd_reset();
    fake_adapter::install_connected();
  }
  void TearDown() override { adapter_plugin = {}; }

  static void queue_bytes(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t b = uint8_t(i);
      ASSERT_TRUE(cmd_put(&b, 1));
    }
  }
};

TEST_F(CmdStream, PadFillsToAMultipleOfFourInsideTheBuffer) {
  struct Case {
    uint32_t len, expected;
  };
  for (const Case c : {Case{5, 8}, Case{8, 8}, Case{10239, 10240}, Case{10240, 10240}, Case{0, 0}}) {
    SCOPED_TRACE(c.len);
    cmd_reset();
    cmd_len = c.len;
    cmd_pad();
    EXPECT_EQ(cmd_len, c.expected);
    for (uint32_t i = c.len; i < c.expected; ++i) EXPECT_EQ(cmd_buf[i], CMD_PAD_BYTE);
  }
}

TEST_F(CmdStream, FlushSendsPiecesOf64AndFlushAllOneWrite) {
  queue_bytes(150);
  EXPECT_EQ(cmd_flush(), 1);
  EXPECT_EQ(cmd_len, 0u);
  auto& f = fake_adapter::get();
  ASSERT_EQ(f.writes.size(), 3u);
  EXPECT_EQ(f.writes[0].size(), 64u);
  EXPECT_EQ(f.writes[1].size(), 64u);
  EXPECT_EQ(f.writes[2].size(), 22u);
  EXPECT_EQ(f.writes[1][0], 64);
  EXPECT_EQ(f.writes[2][21], 149);

  f.writes.clear();
  queue_bytes(150);
  EXPECT_EQ(cmd_flushAll(), 1);
  ASSERT_EQ(f.writes.size(), 1u);
  EXPECT_EQ(f.writes[0].size(), 150u);

  f.writes.clear();
  EXPECT_EQ(cmd_flushAll(), 1);  // nothing queued: nothing sent
  EXPECT_TRUE(f.writes.empty());
  EXPECT_EQ(last_error, 0);
}

TEST_F(CmdStream, ReplyWordsAndShortReplies) {
  fake_adapter::get().replies.push_back({0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC});
  ASSERT_EQ(cmd_receive(7), 1);
  EXPECT_EQ(cmd_getWord(), 0x12345678u);
  EXPECT_EQ(cmd_getWord(), 0xFFFFFFFFu);  // 3 bytes left
  EXPECT_EQ(cmd_pos, 4u);
  fake_adapter::get().replies.push_back({1, 0, 0, 0});
  ASSERT_EQ(cmd_receive(4), 1);  // a new reply resets both positions
  EXPECT_EQ(cmd_pos, 0u);
  EXPECT_EQ(cmd_getWord(), 1u);
}

// A failed transfer is error 6 and an empty reply: the request bytes still in
// the buffer are never decoded as data.
TEST_F(CmdStream, FailedTransfersRecordErrorSixAndLeaveNoReply) {
  enum Fault { NoPlugin, WriteFails, ReadFails, ReadTooLong };
  for (Fault fault : {NoPlugin, WriteFails, ReadFails, ReadTooLong}) {
    for (int32_t earlier : {0, 5}) {
      SCOPED_TRACE(::testing::Message() << "fault " << fault << " earlier " << earlier);
      SetUp();
      last_error = earlier;
      if (fault == NoPlugin) adapter_plugin = {};
      fake_adapter::get().fail_write = fault == WriteFails;
      fake_adapter::get().fail_read = fault == ReadFails;
      const uint8_t request[] = {0x40, 0x00};
      cmd_put(request, 2);
      const int sent = cmd_flushAll();
      // The low levels never wait for the reply of a batch that did not go out.
      const int received = sent ? cmd_receive(fault == ReadTooLong ? CMD_BUF_SIZE + 1 : 4) : 0;
      EXPECT_EQ(sent && received, 0);
      EXPECT_EQ(cmd_len, 0u);
      EXPECT_EQ(cmd_replyLen, 0u);
      EXPECT_EQ(cmd_getWord(), 0xFFFFFFFFu);
      EXPECT_EQ(last_error, earlier ? earlier : ERR_USB_COMM);
    }
  }
}

// Packets go in whole or not at all, and a batch that lost a packet never goes out.
TEST_F(CmdStream, APacketThatDoesNotFitIsRefusedWholeAndTheBatchDropped) {
  cmd_len = CMD_BUF_SIZE - 4;
  std::memset(cmd_buf + cmd_len, 0, 4);
  const uint8_t packet[6] = {0x41, 1, 2, 3, 4, 5};
  EXPECT_EQ(cmd_put(packet, 6), 0);
  EXPECT_EQ(cmd_len, CMD_BUF_SIZE - 4);
  for (uint32_t i = cmd_len; i < CMD_BUF_SIZE; ++i) EXPECT_EQ(cmd_buf[i], 0);
  EXPECT_TRUE(cmd_overflowed());
  EXPECT_EQ(cmd_flushAll(), 0);
  EXPECT_TRUE(fake_adapter::get().writes.empty());
  EXPECT_EQ(last_error, ERR_USB_COMM);
  EXPECT_EQ(cmd_len, 0u);
  EXPECT_FALSE(cmd_overflowed());
  EXPECT_EQ(cmd_put(packet, 6), 1);  // the next batch starts clean
}

TEST_F(CmdStream, RegisterListsPackAndUnpackInListOrder) {
  uint32_t regs[REGLIST_WORDS];
  for (int i = 0; i < REGLIST_WORDS; ++i) regs[i] = 0x100u + uint32_t(i);
  uint32_t packed[REGLIST_WORDS + 2] = {};
  EXPECT_EQ(reglist_pack(packed, regs, reglist_default) - packed, REGLIST_WORDS);
  EXPECT_EQ(packed[19], regs[19]);  // selector 20 is word 19

  uint32_t back[REGLIST_WORDS] = {};
  EXPECT_EQ(reglist_unpack(packed, back, reglist_default) - packed, REGLIST_WORDS);
  EXPECT_EQ(0, std::memcmp(back, regs, sizeof regs));

  const int32_t with19[] = {18, 19, 20, 21, -1};
  uint32_t out[4] = {};
  EXPECT_EQ(reglist_pack(out, regs, with19) - out, 2);
  EXPECT_EQ(out[0], regs[18]);
  EXPECT_EQ(out[1], regs[19]);
}

TEST_F(CmdStream, BitStreamsPutAndGetAcrossBytes) {
  uint8_t data[2] = {};
  bit_stream s{data, 2, 6};
  bits_put(&s, 0x7, 3);
  EXPECT_EQ(data[0], 0xC0);
  EXPECT_EQ(data[1], 0x01);
  EXPECT_EQ(s.bitPos, 9u);
  EXPECT_EQ(bits_get(&s, 6, 3), 0x7);
  EXPECT_EQ(bits_get(&s, 6, 0), 0);

  uint8_t mirror[] = {0x01, 0x0C};
  bits_reverseBytes(mirror, 2);
  EXPECT_EQ(mirror[0], 0x80);
  EXPECT_EQ(mirror[1], 0x30);
}

// Offsets past 2,048 bits address their own bytes instead of wrapping to the
// start, and nothing is read or written past the stream's array.
TEST_F(CmdStream, BitStreamsPastTwoThousandBitsDoNotWrap) {
  std::vector<uint8_t> data(300, 0);
  bit_stream s{data.data(), uint32_t(data.size()), 2048 + 8 * 10 + 3};
  bits_put(&s, 0x5, 3);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[10], 0);
  EXPECT_EQ(data[256 + 10], 0x5 << 3);
  EXPECT_EQ(bits_get(&s, 2048 + 83, 3), 0x5);
  EXPECT_EQ(bits_get(&s, 83, 3), 0);

  uint8_t out[2] = {0xEE, 0xEE};
  bits_getBytes(&s, 2048 + 80, 11, out);
  EXPECT_EQ(out[0], 0x28);
  EXPECT_EQ(out[1], 0x00);

  bit_stream tiny{data.data(), 1, 6};
  bits_put(&tiny, 0xFF, 8);  // bits 8..13 lie past the one-byte array
  EXPECT_EQ(data[0], 0xC0);
  EXPECT_EQ(data[1], 0x00);
  EXPECT_EQ(bits_get(&tiny, 6, 8), 0x03);
}

}  // namespace
