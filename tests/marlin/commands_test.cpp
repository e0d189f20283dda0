// Command records, chunking and reply checks.
#include <cstring>

#include "marlin_fixture.h"

TEST_F(MarlinTest, MemoryAndFlashMoveInPiecesThatFitOneReport) {
  uint8_t buf[130] = {};
  ice->Cmd_ReadMemory(0x20000000, buf, 130, false);
  auto reads = fake.Sent(0xB7);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].words[1], 60u);
  EXPECT_EQ(reads[1].words[0], 0x2000003Cu);
  EXPECT_EQ(reads[2].words[1], 10u);

  uint8_t data[100];
  std::memset(data, 0x5A, sizeof data);
  ice->Cmd_WriteFlashMemory(0x200, data, 100);
  auto writes = fake.Sent(0xA0);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].words[1], 48u);
  EXPECT_EQ(writes[1].words[0], 0x230u);
  EXPECT_EQ(writes[2].words[1], 4u);
  EXPECT_EQ(*fake.Flash(0x200 + 99), 0x5A);
  EXPECT_EQ(*fake.Flash(0x200 + 100), 0xFF);
}

TEST_F(MarlinTest, FlashWriteOfAnOddLengthIsPaddedWithErasedBytes) {
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  ice->Cmd_WriteFlashMemory(0x400, data, 6);
  auto pieces = fake.Sent(0xA0DA7A);
  ASSERT_EQ(pieces.size(), 1u);
  ASSERT_EQ(pieces[0].bytes.size(), 8u);
  EXPECT_EQ(pieces[0].bytes[6], 0xFF);
  EXPECT_EQ(pieces[0].bytes[7], 0xFF);
}

TEST_F(MarlinTest, MaskedWordWriteRecord) {
  uint32_t after = 0;
  uint32_t before = 0;
  fake.SetWord(0x20000010, 0x11112222);
  ice->Cmd_WriteWord(0x20000010, 0xBE18u << 16, false, &after, &before, 0x0000FFFF);
  const auto& rec = fake.log.back().bytes;
  ASSERT_EQ(rec.size(), 20u);
  EXPECT_EQ(rec[4], 1);
  EXPECT_EQ(rec[5], 0xFF);
  EXPECT_EQ(rec[6], 0xFF);
  EXPECT_EQ(fake.log.back().words[1], 0x20000010u);
  EXPECT_EQ(fake.log.back().words[2], 0xBE180000u);
  EXPECT_EQ(fake.log.back().words[3], 0x0000FFFFu);
  EXPECT_EQ(after, 0xBE182222u);
  EXPECT_EQ(before, 0x11112222u);
}

TEST_F(MarlinTest, RefusedRequestsSendNothing) {
  uint8_t data[49] = {};
  uint32_t regs[13] = {};
  EXPECT_EQ(Thrown([&] { ice->Cmd_WriteBlock(0x20000000, 49, data, false); }), "ICE: Write_Block buffer overflow!");
  EXPECT_EQ(Thrown([&] { ice->Cmd_WriteRegs(regs, 0, 13); }), "ICE: Write_REG_ALL buffer overflow!");
  EXPECT_TRUE(fake.log.empty());
}

TEST_F(MarlinTest, ShortRawReplyIsAnErrorNotStaleData) {
  fake.shortReplies = true;
  uint8_t buf[8];
  EXPECT_EQ(Thrown([&] { ice->Cmd_ReadMemory(0x20000000, buf, 8, false); }), "ICE: procotol error - Read_Block!");
}

TEST_F(MarlinTest, ReplyChecks) {
  // A running core's state reply is taken without its echo and leaves the PC out alone.
  fake.halted = false;
  uint32_t pc = 0xAAAA;
  EXPECT_NE(ice->Cmd_GetMCUState(&pc), 0u);
  EXPECT_EQ(pc, 0xAAAAu);
  // Check_Connect: a first reply of 0xF0, then 0.
  int calls = 0;
  fake.checkConnectByte = 0xF0;
  EXPECT_FALSE(ice->Cmd_CheckConnect());
  EXPECT_EQ(fake.Count(0xF0), 2u);
  fake.checkConnectByte = 0;
  EXPECT_TRUE(ice->Cmd_CheckConnect());
  (void)calls;
  // Get_Version goes out twice as 62 bytes of 0xFF.
  ice->Cmd_GetVersion(nullptr, nullptr, nullptr, nullptr);
  auto v = fake.Sent(0xFFFFFFFF);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].bytes, std::vector<uint8_t>(62, 0xFF));
  // Set-up carries the family number.
  EXPECT_TRUE(ice->Cmd_SetupLink(4096, 3300, false, nullptr, nullptr));
  EXPECT_EQ(fake.Sent(0xA2)[0].words, (std::vector<uint32_t>{4096, 1, 3300, 0, 0}));
}

TEST_F(MarlinTest, RegisterReadsTrackThePC) {
  for (int i = 0; i < 21; ++i) fake.regs[i] = 0x100 + i;
  uint32_t buf[11];
  ice->Cmd_ReadRegs(buf, 10, 11);
  EXPECT_EQ(ice->CurrentPC(), 0x10Fu);
  ice->Cmd_WriteReg(15, 0x200);
  EXPECT_EQ(ice->CurrentPC(), 0x200u);
  ice->Cmd_ReadRegs(buf, 16, 5);
  ice->Cmd_ReadRegs(buf, 0, 10);
  EXPECT_EQ(ice->CurrentPC(), 0x200u);
}
