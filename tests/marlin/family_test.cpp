// The families' ISP flash access, flash information and checks, and the
// semihosting hook of the Cortex-M0 layer.
#include "marlin_fixture.h"
#include "platform/clock.h"

namespace {
using Isp = CFlash_VC7xx<Chip>;
}

TEST_F(MarlinTest, IspCommandsRunWaitAndReportFailure) {
  {
    Isp isp(ice.get());
    EXPECT_EQ(fake.Word(0x5000C000) & 0x31, 0x31u);
    EXPECT_EQ(fake.Word(0x5000C01C) & 1, 1u);
    uint32_t id = 0;
    isp.ExecuteCommand(0x0C, 0, nullptr, &id);
    EXPECT_EQ(id, 0x00C71280u);
    fake.ispFail = true;
    EXPECT_EQ(Thrown([&] { isp.ExecuteCommand(0x00, 0, nullptr, nullptr); }), "Can not execute flash command.");
    fake.ispFail = false;
  }
  EXPECT_EQ(fake.Word(0x5000C000) & 1, 0u);  // ISP off again
  fake.ispenStuck = true;
  EXPECT_EQ(Thrown([&] { Isp isp(ice.get()); }), "Can not enable flash operator.");
}

TEST_F(MarlinTest, IspWaitGivesUpAfterEightSeconds) {
  platform::ManualClock clock;
  platform::set_clock(&clock);
  fake.clock = &clock;
  {
    Isp isp(ice.get());
    fake.ispBusy = true;
    const uint64_t t0 = clock.now_us();
    EXPECT_EQ(Thrown([&] { isp.ExecuteCommand(0x0C, 0, nullptr, nullptr); }), "Can not wait flash command.");
    EXPECT_GE(clock.now_us() - t0, 8000000u);
    fake.SetWord(0x5000C010, 0);
    fake.ispBusy = false;
    const size_t before = fake.log.size();
    isp.WaitCommand();
    EXPECT_EQ(fake.log.size(), before + 1);  // idle at once: a single read
  }
  platform::set_clock(nullptr);
}

TEST_F(MarlinTest, FlashInformationByFlashSelect) {
  uint32_t base = 1;
  uint32_t size = 0;
  ice->SetParam("FlashSelect", "APROM");
  ice->GetFlashInfo(&base, &size);
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(size, 0x20000u);
  ice->SetParam("FlashSelect", "LDROM");
  ice->GetFlashInfo(&base, &size);
  EXPECT_EQ(size, 4096u);
  ice->SetParam("FlashSelect", "");
  EXPECT_EQ(Thrown([&] { ice->GetFlashInfo(&base, &size); }), "GetFlashInfo: please set param \"FlashSelect\".");
  EXPECT_TRUE(ice->CheckFlashDevice());
  fake.flashId = 0x1234;
  ice->SetParam("FlashSelect", "APROM");
  EXPECT_EQ(Thrown([&] { ice->GetFlashInfo(&base, &size); }), "Unknown flash Device ID!");
  EXPECT_FALSE(ice->CheckFlashDevice());
}

TEST_F(MarlinTest, RamWriteTestRestoresTheWord) {
  fake.SetWord(0x20000000, 0x5AA55AA5);
  EXPECT_FALSE(ice->TestRamWrite());  // RAM takes the write: the test answers false, as the chip expects
  auto writes = fake.Sent(0xB9);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1].words[2], 0x5AA55AA6u);
  EXPECT_EQ(fake.Word(0x20000000), 0x5AA55AA5u);
  fake.checkConnectByte = 1;
  EXPECT_FALSE(ice->TestRamWrite());
}

TEST_F(MarlinTest, SemihostingRequestIsServedPastTheBkpt) {
  fake.SetHalf(0x20000080, 0xBEAB);
  fake.regs[15] = 0x20000080;
  fake.regs[0] = 5;
  ice->Cmd_ReadReg(15);
  EXPECT_TRUE(ice->ServiceSemihost());
  EXPECT_EQ(fake.regs[15], 0x20000082u);
  EXPECT_EQ(fake.regs[0], 5u);
  fake.SetHalf(0x20000082, 0x4600);
  const size_t before = fake.log.size();
  EXPECT_FALSE(ice->ServiceSemihost());
  EXPECT_EQ(fake.log.size(), before + 1);  // only the halfword read
}
