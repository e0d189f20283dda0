// Report framing, reply matching, adapter errors and the object's lock.
#include <atomic>
#include <thread>

#include "marlin_fixture.h"

TEST_F(MarlinTest, CommandsCarrySequenceNumbersFrom19AndWrapAfter127) {
  // The adapter's step command alone: one record per call.
  ice->CICE::Cmd_Step();
  ASSERT_EQ(fake.log.size(), 1u);
  EXPECT_EQ(fake.log[0].seq, 19);
  for (int i = 0; i < 108; ++i) ice->CICE::Cmd_Step();
  EXPECT_EQ(fake.log.back().seq, 127);
  ice->CICE::Cmd_Step();
  EXPECT_EQ(fake.log.back().seq, 0);
}

TEST_F(MarlinTest, StaleReplyIsSkippedAndTheMatchingOneTaken) {
  fake.regs[3] = 0x1234;
  fake.staleBeforeNext = true;
  EXPECT_EQ(ice->Cmd_ReadReg(3), 0x1234u);
}

TEST(MarlinFraming, PayloadIsCutAt62BytesAndTheTailIsZero) {
  struct Recorder : platform::hid::Device {
    std::vector<uint8_t> last;
    bool write(const uint8_t* r, size_t n, size_t* sent, uint32_t) override {
      last.assign(r, r + n);
      if (sent) *sent = n;
      return true;
    }
    bool read(uint8_t*, size_t, size_t*, uint32_t) override { return false; }
  };
  static Recorder* rec = nullptr;
  platform::hid::set_opener([](uint16_t, uint16_t) -> std::unique_ptr<platform::hid::Device> {
    auto r = std::make_unique<Recorder>();
    rec = r.get();
    return r;
  });
  CHidCmd cmd;
  ASSERT_TRUE(cmd.m_IO.Open(true, 1, 2));
  uint8_t data[70];
  for (int i = 0; i < 70; ++i) data[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(cmd.Write(data, 70, nullptr, 100));
  ASSERT_EQ(rec->last.size(), 65u);
  EXPECT_EQ(rec->last[0], 0);
  EXPECT_EQ(rec->last[2], 62);
  EXPECT_EQ(rec->last[64], 62);
  ASSERT_TRUE(cmd.Write(data, 3, nullptr, 100));
  EXPECT_EQ(rec->last[6], 0);  // nothing of the earlier report is sent again
  platform::hid::set_opener(nullptr);
}

TEST_F(MarlinTest, ReplyLongerThanAskedForIsCut) {
  uint8_t buf[16] = {};
  uint32_t got = 0;
  const uint8_t rec[12] = {0xB7, 0, 0, 0, 0, 0, 0, 0x20, 20, 0, 0, 0};
  ice->SendData(rec, 12, nullptr, 5000);
  ice->RecvData(buf, 16, &got, 5000);
  EXPECT_EQ(got, 16u);
}

TEST_F(MarlinTest, AdapterErrorsBecomeExceptionsWithTheirCode) {
  struct Case {
    uint32_t code;
    bool queryFails;
    const char* text;
    int32_t last;
  } cases[] = {
      {9, false, "ICE: Cmd error: ERROR_FLASH_WRITE.", 9},
      {20, false, "ICE: Cmd error: 20.", 20},
      {9, true, "ICE: Cmd error: unknown.", -1},
  };
  for (const Case& c : cases) {
    fake.errorNext = c.code;
    fake.failErrorQuery = c.queryFails;
    EXPECT_EQ(Thrown([&] { ice->Cmd_Step(); }), c.text);
    EXPECT_EQ(ice->GetLastCmdError(), c.last);
  }
}

TEST_F(MarlinTest, TransportFailureClosesTheObject) {
  fake.failReads = true;
  EXPECT_EQ(Thrown([&] { ice->Cmd_Step(); }), "ICE: IO read error!");
  EXPECT_FALSE(ice->IsOpen());
  EXPECT_EQ(ice->GetLastCmdError(), -1);
  EXPECT_EQ(Thrown([&] { ice->Cmd_Step(); }), "ICE: Device not found!");
  fake.failReads = false;
  fake.failWrites = true;
  ice->Open(false);
  EXPECT_EQ(Thrown([&] { ice->Cmd_Step(); }), "ICE: IO write error!");
  EXPECT_FALSE(ice->IsOpen());
}

TEST(MarlinOpen, NoAdapterLeavesTheObjectClosed) {
  FakeMarlin fake;
  fake.present = false;
  FakeMarlin::Install(&fake);
  Chip ice;
  ice.Open(false);
  EXPECT_FALSE(ice.IsOpen());
  try {
    ice.Cmd_Step();
    ADD_FAILURE() << "no exception";
  } catch (const CICEException& e) {
    EXPECT_EQ(ice_text(e), "ICE: Device not found!");
  }
  try {
    ice.GetPortState();
    ADD_FAILURE() << "no exception";
  } catch (const CICEException& e) {
    EXPECT_EQ(ice_text(e), "ICE: procotol error - Get_PortState!");
  }
  EXPECT_TRUE(ice.GetParam("EnableFlashBreakpoint").empty());
  FakeMarlin::Uninstall();
}

TEST(MarlinLock, DepthAndReleaseAll) {
  CMutex m;
  m.Lock();
  m.Lock();
  m.Lock();
  std::atomic<bool> taken{false};
  auto tryTake = [&] {
    std::thread t([&] {
      m.Lock();
      taken = true;
      m.Unlock();
    });
    return t;
  };
  m.Unlock();
  m.Unlock();
  EXPECT_TRUE(m.HeldByCaller());
  m.Lock();  // depth 2 again
  const uint32_t n = m.ReleaseAll();
  EXPECT_EQ(n, 3u);
  std::thread t = tryTake();
  t.join();
  EXPECT_TRUE(taken);
  m.Reacquire(n);
  EXPECT_EQ(m.Depth(), 2u);
  EXPECT_TRUE(m.HeldByCaller());
  m.Unlock();
  m.Unlock();
  EXPECT_FALSE(m.HeldByCaller());
}

TEST(MarlinHid, UnnumberedReportsGetTheirIdByteBack) {
  const uint8_t data[3] = {0x93, 4, 0xAA};
  uint8_t report[65] = {0xFF};
  EXPECT_EQ(platform::hid::report_from_unnumbered(report, sizeof report, data, 3), 4u);
  EXPECT_EQ(report[0], 0);
  EXPECT_EQ(report[1], 0x93);
  EXPECT_EQ(report[3], 0xAA);
  EXPECT_EQ(platform::hid::report_from_unnumbered(report, 2, data, 3), 2u);
  // Without an attached adapter the real backend opens nothing.
  EXPECT_EQ(platform::hid::open_hidapi(0x7A58, 0x0001), nullptr);
}

TEST(MarlinOpen, AdapterIdsAreTriedInOrderAndOpenTwiceOpensOnce) {
  static std::vector<std::pair<uint16_t, uint16_t>> tried;
  tried.clear();
  static FakeMarlin fake;
  FakeMarlin::Install(&fake);
  platform::hid::set_opener([](uint16_t vid, uint16_t pid) -> std::unique_ptr<platform::hid::Device> {
    tried.emplace_back(vid, pid);
    if (tried.size() < 3) return nullptr;
    struct Quiet : platform::hid::Device {
      bool write(const uint8_t*, size_t, size_t*, uint32_t) override { return true; }
      bool read(uint8_t*, size_t, size_t*, uint32_t) override { return false; }
    };
    return std::make_unique<Quiet>();
  });
  Chip ice;
  ice.Open(false);
  EXPECT_TRUE(ice.IsOpen());
  const std::vector<std::pair<uint16_t, uint16_t>> order = {
      {MARLIN_VID, MARLIN_PID1}, {MARLIN_VID, MARLIN_PID2}, {MARLIN_VID2, MARLIN_PID2}};
  EXPECT_EQ(tried, order);
  ice.Open(false);
  EXPECT_EQ(tried.size(), 3u);
  FakeMarlin::Uninstall();
}
