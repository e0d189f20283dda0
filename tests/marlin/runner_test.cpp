// The flash-algorithm runner: loading FLM images, placing them in RAM and
// calling their functions.
#include <cstdio>
#include <fstream>

#include "flm_player.h"
#include "marlin_fixture.h"
#include "platform/clock.h"

namespace {

std::u16string Path(const char* p) { return ice_from_utf8(p); }

std::string TempFile(const char* tag, const std::string& content) {
  const std::string path = std::string(TARVEX_TEST_TMP) + "/marlin_" + tag + "_" + std::to_string(getpid());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

}  // namespace

TEST(MarlinRunnerLoad, AcceptsOnlyFlmImages) {
  {
    CAxf_M0 axf(nullptr);
    ASSERT_TRUE(axf.Load(Path(TEST_FLM)));
    EXPECT_EQ(axf.GetFlashDevice()->szPage, 512u);
    EXPECT_EQ(axf.GetFlashDevice()->sectors[0].szSector, 4096u);
    EXPECT_EQ(axf.GetFlashDevice()->sectors[1].szSector, 0xFFFFFFFFu);
    EXPECT_EQ(axf.GetFlashDevice()->sectors[2].szSector, 0u);  // beyond the record: zeros
    EXPECT_NE(axf.FindSymbol("ProgramPage"), nullptr);
    EXPECT_EQ(axf.FindSymbol("Verify"), nullptr);
    EXPECT_EQ(axf.FindSymbol("counter"), nullptr);
    EXPECT_FALSE(axf.Load(Path(TEST_FLM)));  // already open
    axf.CloseFile();
    EXPECT_TRUE(axf.Load(Path(TEST_FLM)));
  }
  CAxf_M0 axf(nullptr);
  EXPECT_FALSE(axf.Load(Path(TEST_FLM_NODEV)));
  CAxf_M0 b(nullptr);
  EXPECT_FALSE(b.Load(Path("/nonexistent/FlashAlgorithm_VC7xx.a")));
  CAxf_M0 c(nullptr);
  EXPECT_FALSE(c.Load(Path(TempFile("archive", "!<arch>\n").c_str())));
  std::string big = "\x7f" "ELF\x01\x02\x01";
  big.resize(64, '\0');
  CAxf_M0 d(nullptr);
  EXPECT_FALSE(d.Load(Path(TempFile("bigendian", big).c_str())));
}

class RunnerTest : public MarlinTest {
 protected:
  void SetUp() override {
    MarlinTest::SetUp();
    Reset();
    axf = std::make_unique<CAxf_M0>(ice.get());
    ASSERT_TRUE(axf->Load(Path(TEST_FLM)));
    ASSERT_TRUE(axf->LoadToRAM(0x20000000, 4096, 64, 0));
    player.Attach(fake, *axf, 0x20000000);
  }
  void TearDown() override {
    axf.reset();
    platform::set_clock(nullptr);
    MarlinTest::TearDown();
  }
  std::unique_ptr<CAxf_M0> axf;
  FlmPlayer player;
};

TEST_F(RunnerTest, LayoutFollowsTheSections) {
  uint32_t code = 0;
  uint32_t data = 0;
  axf->GetSectionSizes(nullptr, &code, &data);
  ASSERT_EQ(data, 4u);
  const AlgoRamLayout& l = axf->Layout();
  EXPECT_EQ(l.prgData, 0x20000000u + ((code + 3) & ~3u));
  EXPECT_EQ(l.codeEnd, l.prgData + 4);
  EXPECT_EQ(l.sp, (l.codeEnd + 64 + 11) & ~7u);
  EXPECT_EQ(l.freeStart, l.sp + 8);
  EXPECT_EQ(axf->GetFreeSize(), 0x20001000u - l.freeStart);
  EXPECT_EQ(fake.Word(l.prgData), 1u);  // PrgData placed
}

TEST_F(RunnerTest, CallSetsUpRegistersAndReturnsR0) {
  player.results["Init"] = 7;
  EXPECT_EQ(axf->Init(0x1000, 12, 2), 7u);
  ASSERT_EQ(player.calls.size(), 1u);
  EXPECT_EQ(player.calls[0].r0, 0x1000u);
  EXPECT_EQ(player.calls[0].r1, 12u);
  EXPECT_EQ(player.calls[0].r2, 2u);
  EXPECT_EQ(fake.regs[9], axf->Layout().prgData);
  EXPECT_EQ(fake.regs[13], axf->Layout().sp);
  EXPECT_EQ(fake.regs[14], axf->Layout().codeEnd + 1);
  EXPECT_EQ(axf->LastTimeout(), 2000u);
  EXPECT_FALSE(ice->Cmd_IsBreakPoint(axf->Layout().codeEnd, nullptr));
}

TEST_F(RunnerTest, DataWrappers) {
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(axf->ProgramPage(0x200, 6, data), 0u);
  EXPECT_EQ(player.calls.back().r1, 8u);
  EXPECT_EQ(fake.Word(axf->Layout().freeStart + 4), 0xFFFF0605u);  // tail padded with the erased value
  EXPECT_EQ(axf->LastTimeout(), 500u);
  uint8_t buf[16] = {};
  EXPECT_EQ(axf->ReadPage(0x200, 16, buf), 0u);
  EXPECT_EQ(buf[15], 0xA5);
  player.results["ReadPage"] = 1;
  uint8_t untouched[4] = {};
  EXPECT_EQ(axf->ReadPage(0x200, 4, untouched), 1u);
  EXPECT_EQ(untouched[0], 0);
  std::vector<uint8_t> huge(axf->GetFreeSize() + 1);
  EXPECT_EQ(Thrown([&] { axf->ProgramPage(0, static_cast<uint32_t>(huge.size()), huge.data()); }),
            "ProgramPage: size exceeds RAM free size.");
  EXPECT_EQ(axf->Verify(0, 4, data), 0u);  // the file has no Verify: nothing runs
  EXPECT_EQ(player.calls.size(), 3u);
}

TEST_F(RunnerTest, ATimeoutOrAStrayHaltFails) {
  platform::ManualClock clock;
  platform::set_clock(&clock);
  player.hang = true;
  const uint64_t t0 = clock.now_us();
  EXPECT_EQ(Thrown([&] { axf->UnInit(1); }), "Timeout");
  EXPECT_GE(clock.now_us() - t0, 2000000u);
  EXPECT_LT(clock.now_us() - t0, 2100000u);
  player.hang = false;
  player.stray = true;
  fake.halted = true;
  EXPECT_NE(Thrown([&] { axf->UnInit(1); }).find("Function did not return"), std::string::npos);
}

TEST_F(RunnerTest, EraseChipTimeoutScalesWithTheDevice) {
  axf->EraseChip();
  EXPECT_EQ(player.Count("EraseChip"), 1u);
  EXPECT_EQ(axf->LastTimeout(), 5000u * 0x20000 / 512);
  axf->EraseSector(0x400);
  EXPECT_EQ(axf->LastTimeout(), 5000u);
}
