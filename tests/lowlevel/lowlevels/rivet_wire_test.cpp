// The Rivet and Mar-Lin open and batch rules, byte for byte, against the
// recording adapter of the low-level tests.
#include <gtest/gtest.h>

#include "fake_adapter.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"
#include "lowlevel/firmware/fw_update.h"
#include "lowlevel/lowlevels/ll_marlin.h"
#include "lowlevel/lowlevels/ll_rivet.h"
#include "lowlevel/lowlevels/ll_zulinkex_swd.h"
#include "lowlevel/adapter/variant.h"
#include "platform/clock.h"
#include "rivet_variant.h"

namespace {

using fake_adapter::bytes;

bytes le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class Wire : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_reset();
    rivet_fw_reset();
    platform::set_clock(&clock_);
    fake_adapter::install();
  }
  void TearDown() override {
    adapter_reset();
    variant_reset();
    rivet_fw_reset();
    ll_rivet_reset();
    ll_marlin_reset();
    ll_zulinkex_reset();
    platform::set_clock(nullptr);
  }
  fake_adapter::state& fake() { return fake_adapter::get(); }
  platform::ManualClock clock_;
};

TEST_F(Wire, RivetOpenTakesTheVersionThenSetsTheClock) {
  ll_rivet_bind(nullptr);
  fake().replies = {le(0x00021003)};
  fake().fail_clock = true;  // shows that the version was taken before the clock
  EXPECT_EQ(ll_rivet.open(4000000), 0);
  EXPECT_EQ(rivet_fw_getVersion(), 0x1003);
  ASSERT_GE(fake().writes.size(), 2u);
  EXPECT_EQ(fake().writes[0], (bytes{0x86, 0x01, 0x87, 0x00, 0x80, 0x00, 0x8A}));
  EXPECT_EQ(fake().writes.back(), (bytes{0x86, 0x00, 0x88}));  // closed again
  EXPECT_EQ(fake().disconnects, 1);

  fake_adapter::install();
  fake().replies = {le(0x00021003)};
  EXPECT_EQ(ll_rivet.open(4000000), 1);
  EXPECT_EQ(fake().clock, 4000000u);
}

// Bits 16-19 must hold 2; other bits do not count.
TEST_F(Wire, RivetOpenRefusesAnotherAdapterFamily) {
  struct Case { uint32_t status; int result; } cases[] = {
      {0x00110000, 0}, {0x00030000, 0}, {0xFFFFFFFF, 0}, {0x00120000, 1}, {0x00420FFF, 1}};
  for (const Case& c : cases) {
    fake_adapter::install();
    ll_rivet_bind(nullptr);
    rivet_fw_reset();
    fake().replies = {le(c.status)};
    EXPECT_EQ(ll_rivet.open(1000000), c.result) << std::hex << c.status;
    EXPECT_EQ(fake().disconnects, 1 - c.result);
    EXPECT_EQ(fake().clock, c.result ? 1000000u : 0u);
    EXPECT_EQ(rivet_fw_getVersion(), c.result ? int(c.status & 0xFFFF) : 0);
    if (!c.result) {
      EXPECT_EQ(fake().writes.back(), (bytes{0x86, 0x00, 0x88}));
    }
  }
}

// The RDI build sets the clock before it asks for the status.
TEST_F(Wire, RivetOpenInTheRdiBuildSetsTheClockFirst) {
  variant_install(&rivet_test::with_rivet_row(VARIANT_RDI));
  ll_rivet_bind(nullptr);
  fake().fail_clock = true;
  EXPECT_EQ(ll_rivet.open(1000000), 0);
  for (const bytes& w : fake().writes) EXPECT_EQ(std::count(w.begin(), w.end(), 0x8A), 0);
}

TEST_F(Wire, RivetWritesGoInPiecesOf64Bytes) {
  fake_adapter::install_connected();
  ll_rivet_bind(nullptr);
  uint8_t data[64] = {};
  ll_rivet.writeBlock(0x20000000, data, 64);
  ASSERT_EQ(fake().writes.size(), 2u);
  EXPECT_EQ(fake().writes[0].size(), 64u);
  EXPECT_EQ(fake().writes[1].size(), 10u);
  EXPECT_EQ(bytes(fake().writes[0].begin(), fake().writes[0].begin() + 10),
            (bytes{0x48, 0x00, 0x00, 0x00, 0x00, 0x20, 0x40, 0x00, 0x00, 0x00}));
}

TEST_F(Wire, MarlinOpenNeedsBothStatusBits) {
  struct Case { uint32_t status; int result; } cases[] = {{0x00110000, 1}, {0x00100000, 0}, {0x00010000, 0}};
  for (const Case& c : cases) {
    fake_adapter::install();
    ll_marlin_bind(nullptr);
    fake().replies = {le(c.status)};
    EXPECT_EQ(ll_marlin.open(1000000), c.result) << std::hex << c.status;
    ASSERT_GE(fake().writes.size(), 2u);
    EXPECT_EQ(fake().writes[0], (bytes{0x86, 0x01, 0x87, 0x00, 0x80, 0x00, 0x89, 0x89}));
    EXPECT_EQ(fake().writes[1], (bytes{0x8A}));
    if (c.result == 0) {
      EXPECT_EQ(fake().writes.back(), (bytes{0x86, 0x00, 0x89, 0x89}));
      EXPECT_EQ(fake().disconnects, 1);
    }
  }
}

// A plug-in without a read entry cannot answer the status: the open fails
// with a communication error and closes the adapter again, as the ZulinkEx
// low levels' open does.
TEST_F(Wire, OpenWithoutThePluginsReadEntryFails) {
  struct Case { const char* name; const debug_lowlevel* ll; void (*bind)(const debug_setting*); } cases[] = {
      {"Mar-Lin", &ll_marlin, ll_marlin_bind}, {"ZulinkEx SWD", &ll_zulinkex_swd, ll_zulinkex_swd_bind}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_adapter::install();
    errors_reset();
    c.bind(nullptr);
    adapter_plugin.read = nullptr;
    EXPECT_EQ(c.ll->open(1000000), 0);
    EXPECT_EQ(last_error, ERR_USB_COMM);
    EXPECT_EQ(fake().disconnects, 1);
    EXPECT_EQ(adapter_plugin.handle, nullptr);
  }
}

// One open for the ZulinkEx family: a status request the adapter refuses is a
// communication error, and the adapter is closed again.
TEST_F(Wire, OpenWhoseStatusRequestIsRefusedFails) {
  struct Case { const char* name; const debug_lowlevel* ll; void (*bind)(const debug_setting*); } cases[] = {
      {"Mar-Lin", &ll_marlin, ll_marlin_bind}, {"ZulinkEx SWD", &ll_zulinkex_swd, ll_zulinkex_swd_bind}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_adapter::install();
    errors_reset();
    c.bind(nullptr);
    fake().replies = {le(0x00110000)};
    adapter_plugin.write = [](adapter_handle, const uint8_t* b, int n) { return n == 1 && b[0] == 0x8A ? 0 : 1; };
    EXPECT_EQ(c.ll->open(1000000), 0);
    EXPECT_EQ(last_error, ERR_USB_COMM);
    EXPECT_EQ(fake().disconnects, 1);
    EXPECT_EQ(adapter_plugin.handle, nullptr);
  }
}

// Every Mar-Lin batch is padded to 4 bytes, but for clearSticky's read and the flush slot.
TEST_F(Wire, MarlinBatchesArePaddedToFourBytes) {
  fake_adapter::install_connected();
  ll_marlin_bind(nullptr);
  fake().reply_fn = [](uint32_t n) { return bytes(n, 0); };
  ll_marlin.writeMem8(0x20000001, 0x5A);
  ll_marlin.readMem16(0x20000002);
  ll_marlin.readIdcode();
  ll_marlin.reset(RESET_HARDWARE);
  ll_marlin.pulseReset(3);
  ll_marlin.writeCoreRegQueued(1, 2);
  ll_marlin.flush();
  for (const bytes& w : fake().writes) EXPECT_EQ(w.size() % 4, 0u) << w.size();
  fake().writes.clear();
  ll_marlin.clearSticky();
  EXPECT_EQ(fake().writes.at(0), (bytes{0x40, 0x04}));
  fake().writes.clear();
  ll_marlin.runQueued();  // queued without padding
  ll_marlin.flush();
  EXPECT_EQ(fake().writes.at(0).size(), 3u * 6 + 6);
}

}  // namespace
