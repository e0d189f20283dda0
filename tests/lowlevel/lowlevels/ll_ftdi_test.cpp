// The MPSSE encoder byte for byte, and the FTDI low levels against a scripted
// adapter: each adapter's set-up and close bytes, its reset routine, and
// where the send-immediate byte goes. Behaviour against the simulated chip
// and target is in tests/lowlevel/lowlevels/conformance.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "fake_adapter.h"
#include "scan_chain.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/wire/cmd_ftdi.h"
#include "lowlevel/wire/jtag_scan.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_ftdi.h"
#include "platform/clock.h"

namespace {

using fake_adapter::bytes;

using testchain::chain;

bytes queued() { return bytes(cmd_buf, cmd_buf + cmd_len); }

TEST(FtdiJtagCmd, ScansAsMpsseCommands) {
  const lowlevel_cmd_jtag& e = ftdi_jtag_cmd;
  EXPECT_STREQ(e.name, "ftd2xx jtag cmd");
  chain one({4}, 0);
  struct Case {
    const char* what;
    std::function<void()> queue;
    bytes expected;
  };
  const Case cases[] = {
      {"IR 0x0A", [&] { e.writeIR(&one.setting, 0x0A); }, {0x4B, 0x03, 0x03, 0x1B, 0x02, 0x02, 0x4B, 0x01, 0x83}},
      {"CTRL/STAT := 0x50000000",
       [&] { e.writeReg(&one.setting, 0x4, 0x50000000); },
       {0x4B, 0x02, 0x01, 0x1B, 0x01, 0x02, 0x19, 0x03, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x4B, 0x02, 0x03}},
      // P = 6 fill bits, RnW 1 at bit 6, A[3:2] = 3 at bits 7-8.
      {"read DRW", [&] { EXPECT_EQ(e.readRegResult(&one.setting, 0xC), 5); },
       {0x4B, 0x02, 0x01, 0x39, 0x04, 0x00, 0xC0, 0x01, 0x00, 0x00, 0x00, 0x4B, 0x02, 0x03}},
      {"IDCODE, target second",
       [&] {
         chain two({5, 4}, 1);
         EXPECT_EQ(e.readIdcode(&two.setting), 4);
       },
       {0x4B, 0x02, 0x01, 0x1B, 0x00, 0x00, 0x28, 0x03, 0x00, 0x4B, 0x01, 0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cmd_reset();
    c.queue();
    EXPECT_EQ(queued(), c.expected);
  }
  cmd_reset();
}

// Captured bytes arrive least significant bit first: skip k BYPASS bits and
// the three acknowledge bits, then the 32 data bits.
TEST(FtdiJtagCmd, ReadValueSkipsBypassAndAcknowledge) {
  chain three({4, 4, 4}, 1);  // k = 1; P = 4; n = (3 + 33 + 4) / 8 = 5
  cmd_reset();
  EXPECT_EQ(jtag_capture_bytes(&three.setting), 5u);
  const uint64_t captured = (uint64_t(0x12345678) << 4) | 0x2 << 1;  // bypass 0, ACK OK/FAULT = 010
  for (int i = 0; i < 5; ++i) cmd_buf[i] = uint8_t(captured >> (8 * i));
  cmd_replyLen = 5;
  EXPECT_EQ(ftdi_jtag_cmd.getReadValue(&three.setting), 0x12345678u);
  EXPECT_EQ(ftdi_jtag_cmd.getReadValue(&three.setting), 0u);  // nothing left: zeros, nothing taken
  cmd_reset();
}

struct adapter_case {
  const debug_lowlevel* table;
  bytes open_gpio, close;
  bytes reset_assert, reset_release;
  uint64_t reset_ms;
  uint32_t demcr_after_hardware;  // resetHalt type 0
};

const adapter_case kAdapters[] = {
    {&ll_ftdi_zulink, {0x80, 0x00, 0x2B, 0x82, 0x00, 0x03}, {0x80, 0x20, 0x20, 0x82, 0x01, 0x01}, {0x82, 0x02, 0x03},
     {0x82, 0x00, 0x03}, 10, 0},
    {&ll_ftdi_olimex, {0x80, 0x08, 0x1B, 0x82, 0x08, 0x0A}, {0x82, 0x00, 0x0A, 0x80, 0x10, 0x10}, {0x82, 0x0A, 0x0A},
     {0x82, 0x08, 0x0A}, 10, 0},
    {&ll_ftdi_stellaris, {0x80, 0xA8, 0xEB}, {0x80, 0x60, 0xE0}, {0x80, 0x88, 0xEB}, {0x80, 0xA0, 0xEB}, 10, 0},
    {&ll_ftdi_ngx, {0x80, 0x08, 0x1B, 0x82, 0x06, 0x0F}, {0x80, 0x00, 0x10, 0x82, 0x02, 0x02}, {0x82, 0x02, 0x0F},
     {0x82, 0x06, 0x0F}, 10, 0},
    {&ll_ftdi_pico, {0x80, 0x28, 0x2B, 0x82, 0x2A, 0x6E}, {0x80, 0x28, 0x2B, 0x82, 0x4E, 0x6E}, {0x80, 0x08, 0x2B},
     {0x80, 0x28, 0x2B}, 10, 0},
    {&ll_ftdi_amontec, {0x80, 0x08, 0x1B, 0x82, 0x0C, 0x0C}, {0x80, 0x18, 0x1B, 0x82, 0x0C, 0x0C}, {0x82, 0x04, 0x0E},
     {0x82, 0x0C, 0x0C}, 20, 0x01000400},
    {&ll_ftdi_ktlink, {0x80, 0x28, 0x2B, 0x82, 0x0C, 0x7C}, {0x80, 0x60, 0xE0, 0x82, 0x7C, 0x7C}, {0x82, 0x04, 0x7A},
     {0x82, 0x0C, 0x7C}, 10, 0x01000400},
};

class FtdiLowlevel : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_reset();
    platform::set_clock(&clock_);
  }
  void TearDown() override {
    platform::set_clock(nullptr);
    adapter_plugin = {};
    ll_ftdi_reset();
  }
  void bind(const debug_lowlevel* table) {
    fake_adapter::install_connected();
    ll_ftdi_bind(table, &setting_);
  }
  platform::ManualClock clock_;
  chain chain_{{4}, 0};
  swd_setting swd_{};
  debug_setting setting_{0, "Cortex-M3", &chain_.setting, &swd_, RESET_HARDWARE, 1, 1, 1, 0};
};

TEST_F(FtdiLowlevel, OpenWritesTheSetUpThenSetsTheClockAndCloseItsBytes) {
  for (const adapter_case& c : kAdapters) {
    SCOPED_TRACE(c.table->name);
    bind(c.table);
    adapter_plugin.handle = nullptr;
    auto& f = fake_adapter::get();
    ASSERT_EQ(c.table->open(300000), 1);
    ASSERT_EQ(f.writes.size(), 1u);
    const bytes& w = f.writes[0];
    EXPECT_EQ(w.size(), c.open_gpio.size() == 3 ? 46u : 49u);
    bytes prefix = c.open_gpio;
    prefix.insert(prefix.end(), {0x85, 0x86, 0x08, 0x00, 0x4B, 0x06, 0x7F});
    EXPECT_EQ(bytes(w.begin(), w.begin() + long(prefix.size())), prefix);
    EXPECT_EQ(bytes(w.end() - 15, w.end()),
              (bytes{0x4B, 0x03, 0x0C, 0x4B, 0x03, 0x03, 0x4B, 0x03, 0x07, 0x4B, 0x03, 0x0E, 0x4B, 0x05, 0x1F}));
    EXPECT_EQ(f.clock, 300000u);

    c.table->close();
    ASSERT_EQ(f.writes.size(), 2u);
    EXPECT_EQ(f.writes[1], c.close);
    EXPECT_EQ(f.disconnects, 1);
    EXPECT_EQ(adapter_plugin.handle, nullptr);
  }
}

TEST_F(FtdiLowlevel, FailedOpenClosesWhatItOpened) {
  bind(&ll_ftdi_zulink);
  adapter_plugin.handle = nullptr;
  auto& f = fake_adapter::get();
  f.fail_clock = true;
  EXPECT_EQ(ll_ftdi_zulink.open(300000), 0);
  EXPECT_EQ(f.disconnects, 1);
  EXPECT_EQ(adapter_plugin.handle, nullptr);

  f.fail_connect = true;
  f.handle_on_failure = true;  // the plug-in hands out its handle when a set-up step fails
  EXPECT_EQ(ll_ftdi_zulink.open(300000), 0);
  EXPECT_EQ(f.disconnects, 2);
  EXPECT_EQ(adapter_plugin.handle, nullptr);
}

TEST_F(FtdiLowlevel, HardwareResetDrivesTheAdaptersPins) {
  for (const adapter_case& c : kAdapters) {
    SCOPED_TRACE(c.table->name);
    bind(c.table);
    const uint64_t start = clock_.now_us();
    c.table->reset(RESET_HARDWARE);
    const auto& w = fake_adapter::get().writes;
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], c.reset_assert);
    EXPECT_EQ(w[1], c.reset_release);
    EXPECT_EQ(clock_.now_us() - start, c.reset_ms * 1000);
  }
  EXPECT_EQ(ll_ftdi_amontec.pulseReset, nullptr);
  EXPECT_EQ(ll_ftdi_ktlink.pulseReset, nullptr);
}

// The last DEMCR write of resetHalt, taken from the MPSSE bytes: the DRW
// value of the last 19 03 00 command (one TAP: A3 then data bits 0-30).
uint32_t last_drw_value() {
  const bytes all = fake_adapter::all_written();
  for (size_t i = all.size(); i-- > 5;) {
    if (all[i - 5] == 0x19 && all[i - 4] == 0x03 && all[i - 3] == 0x00) {
      uint32_t stream = 0;
      for (int j = 0; j < 4; ++j) stream |= uint32_t(all[i - 2 + size_t(j)]) << (8 * j);
      const uint8_t tms_byte = all[i + 4];  // 4B 02 x: bit 7 carries data bit 31
      return (stream >> 1) | uint32_t(tms_byte >> 7) << 31;
    }
  }
  return 0xDEADBEEF;
}

TEST_F(FtdiLowlevel, ResetHaltLeavesTheAdaptersDemcr) {
  for (const adapter_case& c : kAdapters) {
    for (reset_type type : {RESET_HARDWARE, RESET_SYSTEM}) {
      SCOPED_TRACE(::testing::Message() << c.table->name << " type " << type);
      bind(c.table);
      fake_adapter::get().reply_fn = [](uint32_t n) {  // S_HALT at once
        return fake_adapter::jtag_captures(n, false, 0x00020000);
      };
      EXPECT_EQ(c.table->resetHalt(type), 1);
      EXPECT_EQ(last_drw_value(), type == RESET_HARDWARE ? c.demcr_after_hardware : 0x01000400u);
    }
  }
}

// A batch that expects a reply ends with send-immediate, so the chip answers
// without waiting for its latency timer; clearSticky's does not. Writes
// expect one too: the look at the debug port's flags that ends the batch.
TEST_F(FtdiLowlevel, SendImmediateEndsTheBatchesThatRead) {
  bind(&ll_ftdi_zulink);
  auto& f = fake_adapter::get();
  f.reply_fn = [](uint32_t n) { return fake_adapter::jtag_captures(n, false); };
  const debug_lowlevel& t = ll_ftdi_zulink;
  uint32_t words[4];
  uint32_t block[LL_REG_BLOCK_WORDS] = {};
  const struct {
    const char* what;
    std::function<void()> op;
    bool immediate;
  } cases[] = {
      {"readIdcode", [&] { t.readIdcode(); }, true},
      {"readMem32", [&] { t.readMem32(0x20000000); }, true},
      {"readBlock", [&] { t.readBlock(0x20000000, words, 16); }, true},
      {"readCoreRegs", [&] { t.readCoreRegs(block); }, true},
      {"flush", [&] { t.writeCoreRegQueued(0, 1); t.flush(); }, true},
      {"clearSticky", [&] { t.clearSticky(); }, false},
      {"writeMem32", [&] { t.writeMem32(0x20000000, 1); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.writes.clear();
    c.op();
    ASSERT_FALSE(f.writes.empty());
    EXPECT_EQ(f.writes[0].back() == MPSSE_SEND_IMMEDIATE, c.immediate);
  }
}

}  // namespace
