// The ZulinkEx JTAG low level against a scripted adapter: the exact bytes of
// open and power-up, the IDCODE check over the chain, what a failed connect
// leaves behind, and how long batches reach the USB driver. Behaviour against
// simulated chains is in tests/lowlevel/lowlevels/conformance.
#include <gtest/gtest.h>

#include <vector>

#include "fake_adapter.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_zulinkex_jtag.h"
#include "lowlevel/lowlevels/ll_zulinkex_swd.h"

namespace {

using fake_adapter::bytes;
const debug_lowlevel& ll = ll_zulinkex_jtag;

bytes status_word(uint32_t s) { return {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)}; }

class ZulinkExJtag : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_reset();
    ll_zulinkex_reset();
    fake_adapter::install_connected();
    set_chain({4}, 0);
  }
  void TearDown() override {
    adapter_plugin = {};
    ll_zulinkex_reset();
  }
  // A chain of TAPs with these IR lengths, the debug port at `target`
  // expecting `id`; bound as init binds it.
  void set_chain(const std::vector<uint32_t>& irs, int32_t target, uint32_t id = 0x4BA00477) {
    ids_.assign(irs.size(), 0);
    taps_.assign(irs.size(), tap_info{});
    for (size_t i = 0; i < irs.size(); ++i) {
      ids_[i] = int32_t(i) == target ? id : 0x11111111u * uint32_t(i + 1);
      taps_[i].index = int32_t(i);
      taps_[i].irLen = irs[i];
      taps_[i].expectedIds = &ids_[i];
      taps_[i].expectedIdCount = 1;
      taps_[i].next = i + 1 < irs.size() ? &taps_[i + 1] : nullptr;
    }
    jtag_ = {1, taps_.data(), int32_t(taps_.size()), target};
    ll_zulinkex_jtag_bind(&setting_);
  }
  std::vector<uint32_t> ids_;
  std::vector<tap_info> taps_;
  swd_setting swd_{};
  jtag_setting jtag_{};
  debug_setting setting_{0, "Cortex-M3", &jtag_, &swd_, RESET_HARDWARE, 1, 1, 1, 0};
};

TEST_F(ZulinkExJtag, OpenSucceedsOnlyOnTheJtagReadyStatus) {
  const struct {
    uint32_t status;
    int expected;
  } cases[] = {{0x00200000, 1}, {0x00100000, 0}, {0x00210000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fake_adapter::install();
    auto& f = fake_adapter::get();
    f.replies.push_back(status_word(c.status));
    EXPECT_EQ(ll.open(1000000), c.expected);
    ASSERT_GE(f.writes.size(), 2u);
    EXPECT_EQ(f.writes[0], (bytes{0x86, 0x01, 0x87, 0x00, 0x80, 0x01, 0x09, 0x05, 0x3E}));
    EXPECT_EQ(f.writes[1], (bytes{0x8A}));
    EXPECT_EQ(f.disconnects, c.expected ? 0 : 1);
  }
}

// The USB driver hands out its record even when the pipes are unusable; the
// low level must close it, or the record and the claimed device leak.
TEST_F(ZulinkExJtag, FailedConnectThatHandsOutAHandleIsClosed) {
  for (const debug_lowlevel* table : {&ll_zulinkex_swd, &ll_zulinkex_jtag}) {
    SCOPED_TRACE(table->name);
    fake_adapter::install();
    auto& f = fake_adapter::get();
    f.fail_connect = true;
    f.handle_on_failure = true;
    EXPECT_EQ(table->open(1000000), 0);
    EXPECT_EQ(f.disconnects, 1);
    EXPECT_EQ(adapter_plugin.handle, nullptr);
    EXPECT_TRUE(f.writes.empty());
  }
}

// Power-up asks for overrun detection too, so that a WAIT stops the rest of
// a batch.
TEST_F(ZulinkExJtag, PowerUpLoadsDpaccAndClearsStickyErrorFirst) {
  fake_adapter::get().reply_fn = [](uint32_t n) { return fake_adapter::jtag_captures(n, true); };
  ASSERT_EQ(ll.powerUp(), 1);
  const bytes expected = {0x09, 0x03, 0x0C, 0x03, 0x03, 0x02, 0x09, 0x03, 0x8C,         // IR 0x0A
                          0x09, 0x03, 0x04, 0x03, 0x03, 0x01, 0x02, 0x03, 0x00, 0x02,  // CTRL/STAT := 0x20
                          0x00, 0x00, 0x00, 0x09, 0x03, 0x0C,
                          0x09, 0x03, 0x04, 0x03, 0x03, 0x01, 0x02, 0x03, 0x00, 0x40,  // CTRL/STAT := 0x50000001
                          0x00, 0x00, 0x05, 0x09, 0x03, 0x0C};
  const bytes first = fake_adapter::get().writes.at(0);
  ASSERT_GE(first.size(), expected.size());
  EXPECT_EQ(bytes(first.begin(), first.begin() + long(expected.size())), expected);
}

TEST_F(ZulinkExJtag, CheckIdcodeLooksOnlyAtTheTargetTap) {
  // The reply of an IDCODE scan through two TAPs, the target second: one
  // BYPASS bit, then the ID; each byte mirrored as the adapter sends it.
  auto idcode_reply = [](uint32_t id) {
    const uint64_t bits = uint64_t(id) << 1;
    bytes r(5);
    for (int i = 0; i < 5; ++i) r[size_t(i)] = bits_reverse(uint8_t(bits >> (8 * i)));
    return r;
  };
  struct Case {
    const char* what;
    int32_t target, supported;
    uint32_t answer;
    int expected;
    bool traffic;
  };
  const Case cases[] = {
      {"the target's ID", 1, 1, 0x4BA00477, 1, true},
      {"the other TAP's ID", 1, 1, 0x11111111, 0, true},
      {"chain not supported", 1, 0, 0x4BA00477, 0, false},
      {"target not in the list", 5, 1, 0x4BA00477, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_adapter::install_connected();
    set_chain({4, 4}, c.target);
    if (c.target == 5) ids_[1] = 0x4BA00477;  // listed, but not on the selected index
    jtag_.supported = c.supported;
    fake_adapter::get().replies.push_back(idcode_reply(c.answer));
    EXPECT_EQ(ll.checkIdcode(), c.expected);
    EXPECT_EQ(!fake_adapter::get().writes.empty(), c.traffic);
  }
}

TEST_F(ZulinkExJtag, RegisterBlockLeavesTheExtraWordsAlone) {
  fake_adapter::get().reply_fn = [](uint32_t n) { return fake_adapter::jtag_captures(n, true); };
  uint32_t block[LL_REG_BLOCK_WORDS];
  for (uint32_t& w : block) w = 0x5A5A5A5A;
  ll.readCoreRegs(block);
  EXPECT_EQ(fake_adapter::get().reads, (std::vector<uint32_t>{22 * 5}));  // 20 captures of 5 bytes and the check
  for (int i = 0; i < 20; ++i) EXPECT_EQ(block[i], 0u) << i;
  EXPECT_EQ(block[20], 0x5A5A5A5Au);
  EXPECT_EQ(block[21], 0x5A5A5A5Au);
}

// A dead adapter reads as no ID and never as halted.
TEST_F(ZulinkExJtag, FailedReadsGiveNoValues) {
  fake_adapter::get().fail_read = true;
  EXPECT_EQ(ll.readIdcode(), 0xFFFFFFFFu);
  EXPECT_EQ(ll.isHalted(), 0);
  EXPECT_EQ(ll.readMem32(0x20000000), 0xFFFFFFFFu);
  fake_adapter::get().writes.clear();
  EXPECT_EQ(ll.clearSticky(), 0xFFFFFFFFu);  // and nothing is written back
  EXPECT_EQ(fake_adapter::get().writes.size(), 1u);
  EXPECT_EQ(last_error, ERR_USB_COMM);
}

// Scans through a long chain make a block write longer than the USB driver
// takes in one write: it goes out in pieces, byte for byte the same stream.
TEST_F(ZulinkExJtag, LongBatchesReachTheDriverInPiecesItTakes) {
  set_chain(std::vector<uint32_t>(24, 4), 12);
  // Captures of 8 bytes: 12 BYPASS bits, the acknowledge and the data.
  fake_adapter::get().reply_fn = [](uint32_t n) { return fake_adapter::jtag_captures(n, true, 0, fake_adapter::ACK_OK, 8, 12); };
  std::vector<uint8_t> data(512, 0xA5);
  ll.writeBlock(0x20000000, data.data(), 512);
  const auto& writes = fake_adapter::get().writes;
  ASSERT_GT(writes.size(), 1u);
  size_t total = 0;
  for (const bytes& w : writes) {
    EXPECT_LE(w.size(), ZX_MAX_WRITE);
    total += w.size();
  }
  EXPECT_GT(total, size_t(ZX_MAX_WRITE));
  EXPECT_EQ(last_error, 0);
}

}  // namespace
