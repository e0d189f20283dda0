// Breakpoints in the target, the comparator model, the filters, run control
// and the cache layer above them.
#include "marlin_fixture.h"

TEST(MarlinThumb, ThirtyTwoBitFirstHalves) {
  for (uint32_t h : {0xF000u, 0xE800u, 0xF800u}) EXPECT_TRUE(IsThumb32(h)) << std::hex << h;
  for (uint32_t h : {0xE000u, 0xBE18u, 0x4770u}) EXPECT_FALSE(IsThumb32(h)) << std::hex << h;
}

TEST(MarlinRanking, UseClockAndFrequency) {
  PosSwap<uint32_t> r;
  r.Use(0xA);
  r.Use(0xB);
  r.Use(0xC);
  r.Use(0xA);
  EXPECT_EQ(r.GetFreq(0xA), 3u);
  EXPECT_EQ(r.GetFreq(0xB), 2u);
  EXPECT_EQ(r.GetFreq(0xC), 3u);
  EXPECT_EQ(r.GetFreq(0xD), 0u);
  r.Use(0xD);
  r.Use(0xD);
  EXPECT_EQ(r.GetFreq(0xD), 1u);
  r.SetTime(0xFFFFFFFF);
  r.Use(0xE);
  EXPECT_EQ(r.Size(), 0u);
  r.Use(0xE);
  EXPECT_EQ(r.GetFreq(0xE), 1u);  // {0, 1} at clock 1
}

TEST_F(MarlinTest, SoftwareBreakpointInRamIsHiddenAndKeepsNewInstructions) {
  Reset();
  fake.SetHalf(0x20000100, 0x4600);
  ASSERT_TRUE(ice->CICE_M0::Cmd_SetBreakPoint(0x20000100, false));
  EXPECT_EQ(ice->BreakPointMap().at(0x20000100).kind, static_cast<uint32_t>(BP_SW));
  EXPECT_EQ(fake.Half(0x20000100), 0xBE18);
  EXPECT_EQ(ice->ReadHalfword(0x20000100, true), 0x4600u);
  EXPECT_EQ(ice->ReadHalfword(0x20000100, false) & 0xFFFF, 0xBE18u);
  // Reading [0x101, 0x103) restores only the byte at 0x101.
  uint8_t two[2] = {0xBE, 0x77};
  ice->HideBkpt(two, 0x20000101, 0x20000103);
  EXPECT_EQ(two[0], 0x46);
  EXPECT_EQ(two[1], 0x77);
  // A write through the filter keeps the BKPT and remembers the new instruction.
  const uint8_t code[2] = {0x70, 0x47};
  ice->Cmd_WriteMemory(0x20000100, code, 2, true);
  EXPECT_EQ(fake.Half(0x20000100), 0xBE18);
  ice->CICE_M0::Cmd_ClrBreakPoint(0x20000100);
  EXPECT_EQ(fake.Half(0x20000100), 0x4770);
  EXPECT_TRUE(ice->BreakPointMap().empty());
}

TEST_F(MarlinTest, ClearingAnOverwrittenSoftwareBreakpointKeepsTheProgramsValue) {
  Reset();
  fake.SetHalf(0x20000200, 0x4600);
  ASSERT_TRUE(ice->CICE_M0::Cmd_SetBreakPoint(0x20000200, false));
  fake.SetHalf(0x20000200, 0x4770);
  ice->CICE_M0::Cmd_ClrBreakPoint(0x20000200);
  EXPECT_EQ(fake.Half(0x20000200), 0x4770);
  EXPECT_TRUE(ice->BreakPointMap().empty());
}

TEST_F(MarlinTest, ComparatorsShareWordsAndRunOut) {
  Reset();
  ASSERT_EQ(ice->Comparators().size(), 4u);
  EXPECT_EQ(ice->AllocHWComparator(0x100), 0);
  EXPECT_EQ(ice->AllocHWComparator(0x102), 0);
  EXPECT_EQ(ice->Comparators()[0], 0xC0000101u);
  ice->Cmd_ClrHWBreakPoint(0, 0x102);
  EXPECT_EQ(ice->Comparators()[0], 0x40000101u);
  ice->Cmd_ClrHWBreakPoint(0, 0x100);
  EXPECT_EQ(ice->Comparators()[0], 0x00000100u);
  for (uint32_t a : {0x200u, 0x300u, 0x400u, 0x500u}) EXPECT_GE(ice->AllocHWComparator(a), 0);
  EXPECT_EQ(ice->AllocHWComparator(0x600), -1);
  EXPECT_EQ(ice->AllocHWComparator(0x302), 1);
  EXPECT_EQ(ice->AllocHWComparator(0x20000100), -1);  // outside the code region
  EXPECT_EQ(ice->AllocHWComparator(0x201), -1);
}

TEST_F(MarlinTest, FlashBreakpointFallsToAComparator) {
  Reset();
  fake.SetHalf(0x120, 0x4600);
  ASSERT_TRUE(ice->CICE_M0::Cmd_SetBreakPoint(0x120, false));
  EXPECT_EQ(ice->BreakPointMap().at(0x120).kind, static_cast<uint32_t>(BP_HW));
  EXPECT_EQ(fake.Half(0x120), 0x4600);  // the plain write did not stick and was undone
}

TEST_F(MarlinTest, ResetForgetsEveryBreakpoint) {
  Reset();
  ice->Cmd_SetBreakPoint(0x20000100, false);
  ice->Cmd_SetBreakPoint(0x120, true);
  fake.halted = true;
  ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr);
  EXPECT_FALSE(ice->BreakPointMap().empty());
  Reset();
  EXPECT_TRUE(ice->BreakPointMap().empty());
  EXPECT_TRUE(ice->Requests().empty());
  EXPECT_FALSE(ice->Cmd_IsBreakPoint(0x20000100, nullptr));
}

TEST_F(MarlinTest, RunRefusesToStartOnABreakpoint) {
  Reset();
  fake.SetHalf(0x20000000, 0x4600);
  fake.SetHalf(0x20000002, 0x4600);
  fake.regs[15] = 0x20000000;
  ice->Cmd_ReadReg(15);
  ice->Cmd_SetBreakPoint(0x20000000, false);
  ice->Cmd_Run();
  EXPECT_EQ(fake.Count(0xD3), 0u);
  EXPECT_TRUE(fake.halted);
  // A step takes it out for the step, the next run puts it back.
  ice->Cmd_Step();
  EXPECT_EQ(fake.Half(0x20000000), 0x4600);
  EXPECT_EQ(ice->Ranking().GetFreq(0x20000000), 1u);
  ice->Cmd_IsHalted(nullptr);
  ice->Cmd_Run();
  EXPECT_EQ(fake.Count(0xD3), 1u);
  EXPECT_EQ(fake.Half(0x20000000), 0xBE18);
}

TEST_F(MarlinTest, BreakpointInsideA32BitInstructionIsDroppedWithAnError) {
  Reset();
  fake.SetHalf(0x20000040, 0xF000);
  fake.SetHalf(0x20000042, 0xF800);
  fake.regs[15] = 0x20000040;
  ice->Cmd_ReadReg(15);
  ice->Cmd_SetBreakPoint(0x20000042, false);
  EXPECT_EQ(Thrown([&] { ice->Cmd_Run(); }),
            "ICE: breakpoint on unwanted address(PC=20000040, breakaddr=20000042)!");
  EXPECT_EQ(fake.Count(0xD3), 0u);
  EXPECT_FALSE(ice->Cmd_IsBreakPoint(0x20000042, nullptr));
  ice->Cmd_Run();
  EXPECT_EQ(fake.Count(0xD3), 1u);
}

TEST_F(MarlinTest, CachesSpareExchanges) {
  Reset();
  uint32_t regs[16];
  ice->Cmd_ReadRegs(regs, 0, 10);
  const size_t n = fake.log.size();
  ice->Cmd_ReadRegs(regs, 0, 10);
  EXPECT_EQ(fake.log.size(), n);
  ice->Cmd_ReadReg(3);  // a single register is always asked for
  EXPECT_EQ(fake.log.size(), n + 1);
  ice->Cmd_WriteReg(3, 7);
  ice->Cmd_ReadRegs(regs, 0, 10);
  EXPECT_EQ(fake.Count(0xB0), 2u);
  // A run reaching past register 20 always asks, and keeps 16-20 only.
  ice->Cmd_ReadRegs(regs, 16, 6);
  ice->Cmd_ReadRegs(regs, 16, 6);
  EXPECT_EQ(fake.Count(0xB0), 4u);
  EXPECT_EQ(Thrown([&] { ice->Cmd_ReadRegs(regs, 0, 16); }), "ICE: Read_REG_ALL buffer overflow!");
  // Halted state: once seen, neither state queries nor stops are sent.
  EXPECT_TRUE(ice->Cmd_IsHalted(nullptr));
  const size_t m = fake.log.size();
  EXPECT_TRUE(ice->Cmd_IsHalted(nullptr));
  ice->Cmd_Stop();
  ice->Cmd_Stop();
  EXPECT_EQ(fake.log.size(), m);
  ice->Cmd_Run();
  EXPECT_FALSE(ice->Cmd_IsHalted(nullptr));
  EXPECT_EQ(fake.Count(0xD8), 2u);
}

TEST_F(MarlinTest, RequestsKeepTheirFirstFlashFlagAndWaitForTheRun) {
  Reset();
  fake.SetHalf(0x20000100, 0x4600);
  EXPECT_TRUE(ice->Cmd_SetBreakPoint(0x20000100, true));
  EXPECT_TRUE(ice->Cmd_SetBreakPoint(0x20000100, false));
  EXPECT_TRUE(ice->Requests().at(0x20000100));
  EXPECT_EQ(fake.Half(0x20000100), 0x4600);
  EXPECT_EQ(ice->Cmd_ClrBreakPoint(0x20000300), 0u);
  EXPECT_EQ(Thrown([&] {
              uint32_t kind;
              ice->Cmd_IsBreakPoint(0x20000100, &kind);
            }),
            "CICE_M0_Cache: Cmd_IsBreakPoint can not return breakpoint type!");
}

TEST_F(MarlinTest, ComparatorsAreWrittenFourAtATimeAndOnlyWhenChanged) {
  fake.numComparators = 6;
  Reset();
  for (uint32_t a : {0x100u, 0x200u, 0x300u, 0x400u, 0x500u, 0x600u}) ice->AllocHWComparator(a);
  const size_t before = fake.Count(0xB9);
  EXPECT_TRUE(ice->Cmd_SyncCachedHWBreakPoint(nullptr));
  auto b9 = fake.Sent(0xB9);
  ASSERT_EQ(b9.size() - before, 2u);
  EXPECT_EQ(b9[before].bytes[4], 4);
  EXPECT_EQ(b9[before + 1].bytes[4], 2);
  EXPECT_EQ(fake.Word(0xE0002008 + 4 * 5), 0x40000601u);
  EXPECT_TRUE(ice->Cmd_SyncCachedHWBreakPoint(nullptr));
  EXPECT_EQ(fake.Count(0xB9), b9.size());
  // A comparator that does not take its value reports the address it was to match.
  fake.comparatorStuck = 2;
  ice->Cmd_ClrHWBreakPoint(2, 0x300);
  ice->AllocHWComparator(0x302);
  uint32_t failed = 0;
  EXPECT_FALSE(ice->Cmd_SyncCachedHWBreakPoint(&failed));
  EXPECT_EQ(failed, 0x300u);
}

TEST_F(MarlinTest, SecondCloseLeavesTheBreakpointsAlone) {
  Reset();
  ice->Cmd_SetBreakPoint(0x20000100, false);
  ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr);
  ice->Close();
  EXPECT_NE(fake.Half(0x20000100), 0xBE18);
  const size_t n = fake.log.size();
  ice->Close();
  EXPECT_EQ(fake.log.size(), n);
}
