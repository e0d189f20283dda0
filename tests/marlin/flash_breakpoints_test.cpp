// Flash breakpoints by page rewrite and the families' resets.
#include <algorithm>

#include "marlin_fixture.h"

namespace {
// The flash commands of the log, in order, as (code, address).
std::vector<std::pair<uint32_t, uint32_t>> FlashTraffic(const FakeMarlin& fake) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& c : fake.log) {
    if (c.code == 0xAF || (c.code == 0xB7 && c.words[0] < 0x20000 && c.words[1] == 60 && c.words[0] % 512 == 0)) {
      out.emplace_back(c.code, c.words[0]);
    }
    if (c.code == 0xA0 && c.words[0] % 512 == 0) out.emplace_back(c.code, c.words[0]);
  }
  return out;
}
}  // namespace

class FlashBreakpointTest : public MarlinTest {
 protected:
  void SetUp() override {
    MarlinTest::SetUp();
    fake.numComparators = 0;  // every flash request needs the flash kind
    Reset();
    for (uint32_t a = 0; a < 0x400; a += 2) fake.SetHalf(a, static_cast<uint16_t>(0x4600 + a));
  }
};

TEST_F(FlashBreakpointTest, PagesAreReadOnceAndRewrittenInAddressOrder) {
  ice->Cmd_SetBreakPoint(0x11A, true);
  ice->Cmd_SetBreakPoint(0x300, true);
  fake.log.clear();
  ASSERT_TRUE(ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr));
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0xB7, 0x000}, {0xAF, 0x000}, {0xA0, 0x000}, {0xB7, 0x200}, {0xAF, 0x200}, {0xA0, 0x200}};
  EXPECT_EQ(FlashTraffic(fake), expected);
  EXPECT_EQ(fake.Half(0x11A), 0xBE18);
  EXPECT_EQ(fake.Half(0x300), 0xBE18);
  EXPECT_EQ(fake.Half(0x118), 0x4600 + 0x118);
  EXPECT_EQ(fake.flashModes, (std::vector<uint32_t>{0, 3}));
  // The debugger's reads still see the instructions.
  EXPECT_EQ(ice->ReadHalfword(0x11A, true), 0x4600u + 0x11A);

  // Kept across runs: no flash work; dropped: the instruction goes back.
  fake.log.clear();
  ASSERT_TRUE(ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr));
  EXPECT_EQ(fake.Count(0xAF), 0u);
  ice->Cmd_ClrBreakPoint(0x11A);
  ASSERT_TRUE(ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr));
  EXPECT_EQ(fake.Half(0x11A), 0x4600 + 0x11A);
  EXPECT_EQ(fake.Half(0x300), 0xBE18);
}

TEST_F(FlashBreakpointTest, LdromBootMovesEraseAndWriteButNotTheReads) {
  fake.SetWord(0x5000C000, 2);
  ice->Cmd_SetBreakPoint(0x11A, true);
  fake.log.clear();
  ASSERT_TRUE(ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr));
  EXPECT_EQ(fake.Sent(0xAF).at(0).words[0], 0x100000u);
  EXPECT_EQ(fake.Sent(0xA0).at(0).words[0], 0x100000u);
  EXPECT_EQ(fake.Sent(0xB7).at(1).words[0], 0x000u);  // after the controller save
}

TEST_F(FlashBreakpointTest, FlashClockIsOnForTheCommitAndRestoredAfter) {
  fake.SetWord(0x50000200, 0);
  ice->Cmd_SetBreakPoint(0x11A, true);
  ASSERT_TRUE(ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr));
  EXPECT_EQ(fake.Word(0x50000200) & 4, 0u);
  bool seenOn = false;
  for (const auto& c : fake.log) {
    if (c.code == 0xB9 && c.bytes[4] == 4 && c.words[10] == 0x50000200 && c.words[11] == 4) seenOn = true;
  }
  EXPECT_TRUE(seenOn);
}

TEST_F(FlashBreakpointTest, DisabledFlashBreakpointsMakeTheRunFail) {
  ice->SetParam("EnableFlashBreakpoint", "0");
  ice->Cmd_SetBreakPoint(0x11A, true);
  EXPECT_EQ(Thrown([&] { ice->Cmd_Run(); }), "ICE: failed to set break point!");
  EXPECT_EQ(fake.Count(0xD3), 0u);
  for (const auto& [a, e] : ice->BreakPointMap()) EXPECT_NE(e.kind, static_cast<uint32_t>(BP_FLASH));
  EXPECT_EQ(fake.Half(0x11A), 0x4600 + 0x11A);
}

TEST_F(FlashBreakpointTest, FailedWriteAfterEraseStillRestoresThePage) {
  fake.SetWord(0x50000200, 0);
  ice->Cmd_SetBreakPoint(0x11A, true);
  fake.failFlashDataAt = 1;  // the first data report of the rewrite is refused
  EXPECT_EQ(Thrown([&] { ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr); }), "ICE: Cmd error: ERROR_FLASH_WRITE.");
  // The erased page was written back, and the controller and clock were restored.
  EXPECT_EQ(fake.Half(0x118), 0x4600 + 0x118);
  EXPECT_EQ(fake.Half(0x1FE), 0x4600 + 0x1FE);
  EXPECT_EQ(fake.Word(0x50000200) & 4, 0u);
  EXPECT_EQ(fake.flashModes.back(), 3u);
}

TEST_F(FlashBreakpointTest, RankingGivesComparatorsToTheMostUsedAddresses) {
  fake.numComparators = 4;
  Reset();
  for (uint32_t a : {0x040u, 0x100u, 0x200u, 0x300u, 0x380u}) ice->Cmd_SetBreakPoint(a, true);
  ice->Cmd_SetBreakPoint(0x040, true);  // used again twice in a row: the shortest interval
  ice->Cmd_SetBreakPoint(0x040, true);
  ASSERT_TRUE(ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr));
  std::vector<uint32_t> flash;
  for (const auto& [a, e] : ice->BreakPointMap()) {
    if (e.kind == BP_FLASH) flash.push_back(a);
  }
  // At clock 7: 0x040 1, 0x100 5, 0x200 4, 0x300 4, 0x380 5: of the two 5s the higher address loses.
  EXPECT_EQ(flash, (std::vector<uint32_t>{0x380}));
}

TEST_F(FlashBreakpointTest, PlainRequestWithoutComparatorFails) {
  ice->Cmd_SetBreakPoint(0x11A, false);
  uint32_t failed = 0;
  EXPECT_FALSE(ice->Cmd_SyncCachedBreakPoint(&failed, nullptr));
  EXPECT_EQ(failed, 0x11Au);
  EXPECT_FALSE(ice->Cmd_SetFlashBreakPoint(0x11B));
}

TEST_F(MarlinTest, FamilyResetHonoursFlashSelect) {
  struct Case {
    uint32_t kind;
    const char* select;
    std::vector<uint32_t> kinds;
    bool ldrom;
  } cases[] = {
      {0, "LDROM", {0, 0}, true},
      {1, "APROM", {1, 2}, false},
      {0, "", {0}, false},
      {0, "aprom", {0}, false},
  };
  for (const Case& c : cases) {
    fake.log.clear();
    fake.SetWord(0x5000C000, 0);
    fake.SetWord(0x50000200, 0);
    ice->SetParam("FlashSelect", c.select);
    ice->Cmd_Reset(c.kind, 0);
    std::vector<uint32_t> kinds;
    for (const auto& r : fake.Sent(0xE2)) kinds.push_back(r.words[0]);
    EXPECT_EQ(kinds, c.kinds) << c.select;
    EXPECT_EQ((fake.Word(0x5000C000) & 2) != 0, c.ldrom) << c.select;
    EXPECT_EQ(fake.Word(0x50000200) & 4, 4u) << c.select;
  }
  for (auto [kind, option] : {std::pair{4u, 0u}, {5u, 0u}, {0u, 3u}, {0u, 4u}}) {
    fake.log.clear();
    fake.SetWord(0x50000200, 0);
    ice->Cmd_Reset(kind, option);
    EXPECT_EQ(fake.Count(0xE2), 1u);
    EXPECT_EQ(fake.Word(0x50000200), 0u);
  }
}

TEST_F(MarlinTest, FlashBreakpointSwitch) {
  struct Case {
    const char* value;
    bool enabled;
  } cases[] = {{"", true}, {"0", false}, {"12ab", true}, {"x1", false}, {"1", true}};
  EXPECT_TRUE(ice->IsFlashBreakPointEnabled());
  for (const Case& c : cases) {
    ice->SetParam("EnableFlashBreakpoint", c.value);
    EXPECT_EQ(ice->IsFlashBreakPointEnabled(), c.enabled) << c.value;
  }
}

TEST_F(MarlinTest, ResetAndRunTakesTheBreakpointsOutFirst) {
  Reset();
  fake.SetHalf(0x20000100, 0x4600);
  ice->Cmd_SetBreakPoint(0x20000100, false);
  ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr);
  ASSERT_EQ(fake.Half(0x20000100), 0xBE18);
  fake.log.clear();
  ice->Cmd_ResetAndRun();
  EXPECT_EQ(fake.Half(0x20000100), 0x4600);
  EXPECT_EQ(fake.Word(0x50000008), 1u);
}
