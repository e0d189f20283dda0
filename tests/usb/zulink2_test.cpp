// The USB driver's pacing, limits and failures over a scripted adapter, with the
// manual clock so that every busy-wait is measured and costs no real time.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "adapters/Rivet/zulink2.h"
#include "platform/clock.h"

namespace usb = platform::usb;

namespace {

struct Event {
  char kind;            // 'C' control, 'O' bulk out, 'I' bulk in
  uint8_t type = 0;     // control: request type
  uint8_t request = 0;  // control: bRequest
  uint16_t value = 0;
  uint16_t length = 0;  // control: wLength
  size_t bytes = 0;     // bulk: bytes asked for
  uint32_t timeoutMs = 0;
  uint64_t at = 0;      // manual clock, µs
};

// What the scripted adapter answers; one per test.
struct Script {
  std::vector<usb::Endpoint> endpoints{{0x02, usb::EP_BULK, 64, 0}, {0x81, usb::EP_BULK, 64, 0}};
  std::deque<int> rxAvailable;  // answers to RX_AVAILABLE (-1: the query fails); then `rxDefault`
  int rxDefault = 0xFFFF;
  std::deque<int> txPending;    // answers to TX_PENDING (-1: fails); then `txDefault`
  int txDefault = 0;
  uint16_t fwVersion = 0x1002;
  bool fwFails = false;
  size_t outShort = 0;          // bytes a bulk OUT leaves unaccepted
  size_t inShort = 0;           // bytes a bulk IN leaves out
  usb::Status bulkStatus = usb::USB_OK;
  bool attached = true;
  std::vector<Event> log;
  std::vector<unsigned> openedIndices;
  int liveDevices = 0;
};

Script* script = nullptr;
platform::ManualClock* manual = nullptr;

class ScriptedAdapter final : public usb::Device {
 public:
  ScriptedAdapter() { ++script->liveDevices; }
  ~ScriptedAdapter() override { --script->liveDevices; }
  uint8_t speed() override { return 2; }
  std::vector<usb::Endpoint> endpoints() override { return script->endpoints; }

  usb::Status control(const usb::Setup& s, uint8_t* data, uint32_t timeoutMs, size_t* transferred) override {
    script->log.push_back({'C', s.requestType, s.request, s.value, s.length, 0, timeoutMs, manual->now_us()});
    if (transferred != nullptr) *transferred = 0;
    int answer = 0;
    switch (s.request) {
      case ZULINK2_REQ_RX_AVAILABLE: answer = next(script->rxAvailable, script->rxDefault); break;
      case ZULINK2_REQ_TX_PENDING: answer = next(script->txPending, script->txDefault); break;
      case ZULINK2_REQ_FW_VERSION: answer = script->fwFails ? -1 : script->fwVersion; break;
      default:
        if (transferred != nullptr) *transferred = s.length;
        return usb::USB_OK;
    }
    if (answer < 0) return usb::USB_ERROR;
    data[0] = static_cast<uint8_t>(answer);
    data[1] = static_cast<uint8_t>(answer >> 8);
    if (transferred != nullptr) *transferred = 2;
    return usb::USB_OK;
  }

  usb::Status bulkOut(uint8_t ep, const uint8_t*, size_t length, uint32_t timeoutMs, size_t* done) override {
    script->log.push_back({'O', ep, 0, 0, 0, length, timeoutMs, manual->now_us()});
    *done = length - std::min(length, script->outShort);
    return script->bulkStatus;
  }

  usb::Status bulkIn(uint8_t ep, uint8_t* data, size_t length, uint32_t timeoutMs, size_t* got) override {
    script->log.push_back({'I', ep, 0, 0, 0, length, timeoutMs, manual->now_us()});
    *got = length - std::min(length, script->inShort);
    for (size_t i = 0; i < *got; ++i) data[i] = static_cast<uint8_t>(i);
    return script->bulkStatus;
  }

 private:
  static int next(std::deque<int>& q, int fallback) {
    if (q.empty()) return fallback;
    const int v = q.front();
    q.pop_front();
    return v;
  }
};

std::unique_ptr<usb::Device> open_scripted(uint16_t vid, uint16_t pid, unsigned index, usb::Status* why) {
  EXPECT_EQ(vid, zulink2_vendor_id());
  EXPECT_EQ(pid, zulink2_product_id());
  script->openedIndices.push_back(index);
  if (!script->attached) {
    if (why != nullptr) *why = usb::USB_NO_DEVICE;
    return nullptr;
  }
  return std::make_unique<ScriptedAdapter>();
}

class Zulink2 : public ::testing::Test {
 protected:
  void SetUp() override {
    script = &s;
    manual = &clock;
    platform::set_clock(&clock);
    usb::set_opener(open_scripted);
    zulink2_reset();
  }
  void TearDown() override {
    if (h != nullptr) zulink2_close(h);
    EXPECT_EQ(s.liveDevices, 0);
    usb::set_opener(nullptr);
    platform::set_clock(nullptr);
    script = nullptr;
  }
  void open() {
    ASSERT_EQ(zulink2_open(0, &h), 1);
    s.log.clear();
  }
  // The control requests of the log with one bRequest.
  std::vector<Event> controls(uint8_t request) const {
    std::vector<Event> out;
    for (const Event& e : s.log) {
      if (e.kind == 'C' && e.request == request) out.push_back(e);
    }
    return out;
  }
  // Gaps between consecutive events of `events`, and from `start` to the first.
  static std::vector<uint64_t> gaps(uint64_t start, const std::vector<Event>& events) {
    std::vector<uint64_t> out;
    for (const Event& e : events) {
      out.push_back(e.at - start);
      start = e.at;
    }
    return out;
  }

  Script s;
  platform::ManualClock clock;
  void* h = nullptr;
  uint8_t buf[4096] = {};
};

TEST_F(Zulink2, WritesUpTo3072BytesAndRefusesMoreWithoutATransfer) {
  open();
  EXPECT_EQ(zulink2_write(h, buf, ZULINK2_MAX_WRITE), 1);
  ASSERT_FALSE(s.log.empty());
  EXPECT_EQ(s.log[0].kind, 'O');
  EXPECT_EQ(s.log[0].bytes, 3072u);
  EXPECT_EQ(s.log[0].type, 0x02);  // the OUT pipe found on interface 0
  s.log.clear();
  EXPECT_EQ(zulink2_write(h, buf, ZULINK2_MAX_WRITE + 1), 0);
  EXPECT_EQ(zulink2_write(h, buf, -1), 0);
  EXPECT_TRUE(s.log.empty());
}

TEST_F(Zulink2, ReadAfterWriteWaitsPollsAnnouncesAndReads) {
  open();
  ASSERT_EQ(zulink2_write(h, buf, 8), 1);
  s.log.clear();
  s.rxAvailable = {0, 0, 4};
  const uint64_t start = clock.now_us();
  ASSERT_EQ(zulink2_read(h, buf, 4), 1);

  ASSERT_EQ(s.log.size(), 5u);
  const auto polls = controls(ZULINK2_REQ_RX_AVAILABLE);
  ASSERT_EQ(polls.size(), 3u);
  for (const Event& e : polls) {
    EXPECT_EQ(e.type, 0x80);
    EXPECT_EQ(e.value, 0);
    EXPECT_EQ(e.length, 2);
    EXPECT_EQ(e.timeoutMs, 5000u);
  }
  // 10 µs after a write, then the poll delay starts at 402 µs and halves.
  EXPECT_EQ(gaps(start, polls), (std::vector<uint64_t>{10, 402, 201}));
  const Event& announce = s.log[3];
  EXPECT_EQ(announce.kind, 'C');
  EXPECT_EQ(announce.type, 0x00);
  EXPECT_EQ(announce.request, ZULINK2_REQ_READ_LEN);
  EXPECT_EQ(announce.value, 4);
  EXPECT_EQ(announce.length, 2);
  EXPECT_EQ(s.log[4].kind, 'I');
  EXPECT_EQ(s.log[4].type, 0x81);
  EXPECT_EQ(s.log[4].bytes, 4u);
  EXPECT_EQ(s.log[4].timeoutMs, 5000u);
}

TEST_F(Zulink2, ReadPollDelaysFollowTheLength) {
  struct Case { int length; bool afterWrite; uint64_t firstWait; std::vector<uint64_t> delays; };
  const Case cases[] = {
      {10, false, 17, {402, 201, 250}},  // short reads start at 402 µs
      {100, true, 10, {300, 250, 250}},  // longer ones at 3 µs per byte
      {1000, false, 17, {3000, 1500, 750}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    open();
    if (c.afterWrite) {
      ASSERT_EQ(zulink2_write(h, buf, 1), 1);
    }
    s.log.clear();
    s.rxAvailable = {0, 0, 0, c.length};
    const uint64_t start = clock.now_us();
    ASSERT_EQ(zulink2_read(h, buf, c.length), 1);
    const auto g = gaps(start, controls(ZULINK2_REQ_RX_AVAILABLE));
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0], c.firstWait);
    EXPECT_EQ(std::vector<uint64_t>(g.begin() + 1, g.end()), c.delays);
    zulink2_close(h);
    h = nullptr;
  }
}

TEST_F(Zulink2, FailedAvailabilityQueryCountsAsNothingAndLengthensTheDelay) {
  open();
  s.rxAvailable = {-1, 4};
  const uint64_t start = clock.now_us();
  ASSERT_EQ(zulink2_read(h, buf, 4), 1);
  // 402 + (3 * 4 + 150) = 564, waited once before the second poll.
  EXPECT_EQ(gaps(start, controls(ZULINK2_REQ_RX_AVAILABLE)), (std::vector<uint64_t>{17, 564}));
}

TEST_F(Zulink2, WriteWaitsThenPollsUntilTheAdapterConsumedIt) {
  open();
  ASSERT_EQ(zulink2_write(h, buf, 4), 1);  // now the last call was a write
  s.log.clear();
  s.txPending = {3, 3, 3, 0};
  const uint64_t start = clock.now_us();
  ASSERT_EQ(zulink2_write(h, buf, 100), 1);
  const auto polls = controls(ZULINK2_REQ_TX_PENDING);
  ASSERT_EQ(polls.size(), 4u);
  EXPECT_EQ(polls[0].type, 0x80);
  EXPECT_EQ(polls[0].length, 2);
  // 3 * 100 + 300 after a write; then 3 * 100 + 320, halving, with a floor of 250.
  EXPECT_EQ(gaps(start, polls), (std::vector<uint64_t>{600, 620, 310, 250}));

  ASSERT_EQ(zulink2_read(h, buf, 4), 1);
  s.log.clear();
  const uint64_t afterRead = clock.now_us();
  ASSERT_EQ(zulink2_write(h, buf, 100), 1);
  EXPECT_EQ(gaps(afterRead, controls(ZULINK2_REQ_TX_PENDING)), (std::vector<uint64_t>{570}));
}

TEST_F(Zulink2, PollingIsBoundedAt5001Queries) {
  open();
  s.txDefault = 1;  // never consumed: the bytes were delivered, the write succeeds
  EXPECT_EQ(zulink2_write(h, buf, 4), 1);
  EXPECT_EQ(controls(ZULINK2_REQ_TX_PENDING).size(), 5001u);

  s.log.clear();
  s.rxDefault = 0;  // never ready: read anyway after the last poll
  EXPECT_EQ(zulink2_read(h, buf, 4), 1);
  EXPECT_EQ(controls(ZULINK2_REQ_RX_AVAILABLE).size(), 5001u);
  EXPECT_EQ(s.log.back().kind, 'I');

  s.log.clear();
  s.txPending = {-1};  // a failed query ends the wait
  EXPECT_EQ(zulink2_write(h, buf, 4), 1);
  EXPECT_EQ(controls(ZULINK2_REQ_TX_PENDING).size(), 1u);
}

TEST_F(Zulink2, ShortOrFailedBulkTransfersFail) {
  struct Case { size_t outShort, inShort; usb::Status status; int write, read; };
  const Case cases[] = {
      {0, 0, usb::USB_OK, 1, 1},
      {1, 0, usb::USB_OK, 0, 1},  // the adapter took fewer bytes than sent
      {0, 1, usb::USB_OK, 1, 0},  // fewer bytes came back than asked for
      {0, 0, usb::USB_TIMEOUT, 0, 0},
      {0, 0, usb::USB_NO_DEVICE, 0, 0},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outShort << "/" << c.inShort << "/" << c.status);
    s.outShort = c.outShort;
    s.inShort = c.inShort;
    s.bulkStatus = c.status;
    EXPECT_EQ(zulink2_write(h, buf, 16), c.write);
    EXPECT_EQ(zulink2_read(h, buf, 16), c.read);
  }
}

TEST_F(Zulink2, PipeTimeoutsFollowTheirPolicyUpTo5000Ms) {
  open();
  ASSERT_EQ(zulink2_setTimeouts(h, 100, 200), 1);
  ASSERT_EQ(zulink2_write(h, buf, 4), 1);
  ASSERT_EQ(zulink2_read(h, buf, 4), 1);
  ASSERT_EQ(zulink2_setTimeouts(h, 0, 60000), 1);  // no policy / a longer one
  ASSERT_EQ(zulink2_write(h, buf, 4), 1);
  ASSERT_EQ(zulink2_read(h, buf, 4), 1);
  std::vector<uint32_t> bulk;
  for (const Event& e : s.log) {
    if (e.kind != 'C') bulk.push_back(e.timeoutMs);
  }
  EXPECT_EQ(bulk, (std::vector<uint32_t>{200, 100, 5000, 5000}));
}

TEST_F(Zulink2, OpenFindsTheIndexedAdapterOrReportsNone) {
  ASSERT_EQ(zulink2_open(1, &h), 1);
  EXPECT_EQ(s.openedIndices, std::vector<unsigned>{1});
  zulink2_close(h);
  h = reinterpret_cast<void*>(1);

  s.attached = false;
  EXPECT_EQ(zulink2_open(0, &h), 0);
  EXPECT_EQ(h, nullptr);
  s.attached = true;

  s.openedIndices.clear();
  for (int index : {-1, 8}) {
    EXPECT_EQ(zulink2_open(index, &h), 0);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(zulink2_open(0, nullptr), 0);
  EXPECT_TRUE(s.openedIndices.empty());  // refused without asking the bus
}

TEST_F(Zulink2, UnusablePipesFailOpenButLeaveTheRecordToClose) {
  const std::vector<usb::Endpoint> layouts[] = {
      {{0x02, usb::EP_BULK, 64, 0}, {0x83, usb::EP_INTERRUPT, 8, 1}, {0x81, usb::EP_BULK, 64, 0}},
      {{0x02, usb::EP_BULK, 64, 0}},  // no IN pipe
  };
  for (const auto& layout : layouts) {
    s.endpoints = layout;
    void* rec = nullptr;
    EXPECT_EQ(zulink2_open(0, &rec), 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(s.liveDevices, 1);
    zulink2_close(rec);
    EXPECT_EQ(s.liveDevices, 0);
  }
}

TEST_F(Zulink2, NullHandlesFailWithoutTouchingUsb) {
  uint16_t version = 0;
  EXPECT_EQ(zulink2_read(nullptr, buf, 4), 0);
  EXPECT_EQ(zulink2_write(nullptr, buf, 4), 0);
  EXPECT_EQ(zulink2_setTimeouts(nullptr, 1, 1), 0);
  EXPECT_EQ(zulink2_getFirmwareVersion(nullptr, &version), 0);
  zulink2_firmwareErase(nullptr);
  zulink2_close(nullptr);
  EXPECT_TRUE(s.log.empty());
  EXPECT_TRUE(s.openedIndices.empty());
}

TEST_F(Zulink2, FirmwareVersionAndErase) {
  open();
  uint16_t version = 0;
  EXPECT_EQ(zulink2_getFirmwareVersion(h, &version), 1);
  EXPECT_EQ(version, 0x1002);
  s.fwFails = true;
  version = 7;
  EXPECT_EQ(zulink2_getFirmwareVersion(h, &version), 0);
  EXPECT_EQ(version, 7);
  zulink2_firmwareErase(h);
  const auto erase = controls(ZULINK2_REQ_FW_ERASE);
  ASSERT_EQ(erase.size(), 1u);
  EXPECT_EQ(erase[0].type, 0x00);
  EXPECT_EQ(erase[0].length, 2);
  const auto queries = controls(ZULINK2_REQ_FW_VERSION);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].type, 0x80);
}

}  // namespace
