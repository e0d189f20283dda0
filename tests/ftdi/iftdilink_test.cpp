// The FTDI adapter plug-in's entry points over a scripted chip: the connect
// sequence, the TCK divisor and what reads and writes report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/IFtdiLink/iftdilink.h"
#include "lowlevel/adapter/adapter_plugin.h"
#include "platform/ftdi.h"

namespace {

using platform::ftdi::FTDI_ERROR;
using platform::ftdi::FTDI_OK;
using platform::ftdi::Status;

// What the scripted chip saw, in order.
struct script {
  std::vector<std::string> calls;
  std::vector<std::vector<uint8_t>> writes;
  uint32_t waiting = 0;         // bytes in the receive queue at connect
  uint32_t short_by = 0;        // reads deliver this many bytes fewer
  std::string fail;             // the call that fails
  bool open_fails = false;
};
script g;

struct ScriptedPort : platform::ftdi::Port {
  Status step(const std::string& call) {
    g.calls.push_back(call);
    return g.fail == call.substr(0, call.find(' ')) ? FTDI_ERROR : FTDI_OK;
  }
  Status resetDevice() override { return step("reset"); }
  Status queueStatus(uint32_t* bytes) override {
    *bytes = g.waiting;
    return step("queue");
  }
  Status read(uint8_t* data, uint32_t length, uint32_t, uint32_t* got) override {
    *got = length > g.short_by ? length - g.short_by : 0;
    for (uint32_t i = 0; i < *got; ++i) data[i] = uint8_t(i);
    return step("read " + std::to_string(length));
  }
  Status write(const uint8_t* data, uint32_t length, uint32_t* done) override {
    g.writes.emplace_back(data, data + length);
    *done = length;
    return step("write");
  }
  Status setLatencyTimer(uint8_t ms) override { return step("latency " + std::to_string(ms)); }
  Status setBitMode(uint8_t mask, uint8_t mode) override {
    return step("bitmode " + std::to_string(mask) + " " + std::to_string(mode));
  }
};

std::unique_ptr<platform::ftdi::Port> open_scripted(unsigned, Status* why) {
  if (g.open_fails) {
    if (why) *why = platform::ftdi::FTDI_NO_DEVICE;
    return nullptr;
  }
  return std::make_unique<ScriptedPort>();
}

class IFtdiLink : public ::testing::Test {
 protected:
  void SetUp() override {
    g = script{};
    platform::ftdi::set_opener(open_scripted);
  }
  void TearDown() override {
    adapter_disconnect(handle_);
    platform::ftdi::set_opener(nullptr);
  }
  adapter_handle handle_ = nullptr;
};

TEST_F(IFtdiLink, ConnectDrainsTheQueueBeforeItSetsTheChipUp) {
  g.waiting = 250;
  ASSERT_EQ(adapter_connect(0, &handle_), 1);
  EXPECT_EQ(g.calls, (std::vector<std::string>{"reset", "queue", "read 100", "read 100", "read 50", "latency 16",
                                               "bitmode 0 0", "bitmode 0 2"}));
}

// A failure after the chip is open still hands out the handle: the caller
// closes it.
TEST_F(IFtdiLink, FailedSetUpStepLeavesTheHandleToClose) {
  for (const char* step : {"reset", "queue", "read", "latency", "bitmode"}) {
    SCOPED_TRACE(step);
    g = script{};
    g.waiting = 10;
    g.fail = step;
    adapter_handle h = nullptr;
    EXPECT_EQ(adapter_connect(0, &h), 0);
    EXPECT_NE(h, nullptr);
    adapter_disconnect(h);
  }
  g = script{};
  g.open_fails = true;
  EXPECT_EQ(adapter_connect(0, &handle_), 0);
  EXPECT_EQ(handle_, nullptr);
}

TEST_F(IFtdiLink, ClockSetsTheFastestDivisorNotAboveTheRequest) {
  const struct {
    uint32_t clock;
    uint16_t divisor;
  } cases[] = {{12000000, 0}, {6000000, 0}, {2000000, 2}, {1500000, 3}, {1000000, 5}, {700000, 8},
               {500000, 11},  {300000, 19}, {100000, 59}, {91, 65217},   {90, 0xFFFF}, {1, 0xFFFF}};
  for (const auto& c : cases) EXPECT_EQ(iftdilink_divisor(c.clock), c.divisor) << c.clock;

  ASSERT_EQ(adapter_connect(0, &handle_), 1);
  g.writes.clear();
  EXPECT_EQ(adapter_setDbgClock(handle_, 300000), 1);
  ASSERT_EQ(g.writes.size(), 1u);
  EXPECT_EQ(g.writes[0], (std::vector<uint8_t>{0x86, 0x13, 0x00, 0x4B, 0x05, 0x1F}));
  EXPECT_EQ(adapter_setDbgClock(handle_, 0), 0);
  EXPECT_EQ(adapter_setDbgClock(nullptr, 300000), 0);
}

// A read that brings fewer bytes than asked fails: the caller would take the
// stale rest of its buffer as the reply.
TEST_F(IFtdiLink, ReadsAndWritesReportWhatMoved) {
  ASSERT_EQ(adapter_connect(0, &handle_), 1);
  uint8_t buf[8];
  EXPECT_EQ(adapter_read(handle_, buf, 8), 1);
  g.short_by = 1;
  EXPECT_EQ(adapter_read(handle_, buf, 8), 0);
  EXPECT_EQ(adapter_read(nullptr, buf, 8), 0);
  const uint8_t out[2] = {0x87, 0x87};
  EXPECT_EQ(adapter_write(handle_, out, 2), 1);
  g.fail = "write";
  EXPECT_EQ(adapter_write(handle_, out, 2), 0);
  EXPECT_EQ(adapter_write(nullptr, out, 2), 0);
}

}  // namespace
