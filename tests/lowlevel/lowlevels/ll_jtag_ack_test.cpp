// The JTAG low levels (ZulinkEx and FTDI) against a scripted adapter: what
// they do with the acknowledge of every captured scan and with the debug
// port's flags at the end of each batch. A dropped access sends the batch
// again behind a clear of the overrun flag; a sticky error is cleared and
// fails with 20; a debug port that never answers OK fails with 20.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fake_adapter.h"
#include "scan_chain.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_ftdi.h"
#include "lowlevel/lowlevels/ll_zulinkex.h"
#include "lowlevel/lowlevels/ll_zulinkex_jtag.h"

namespace {

using fake_adapter::ACK_OK;
using fake_adapter::ACK_WAIT;
using fake_adapter::bytes;
using testchain::chain;

bytes cat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct port_case {
  const char* what;
  const debug_lowlevel* table;
  bool mirrored;       // how the adapter hands TDO back
  bytes clearOverrun;  // IR DPACC, CTRL/STAT := 0x50000003
  bytes writeBack20;   // IR DPACC, CTRL/STAT := 0x00000020
};

const port_case kPorts[] = {
    {"ZulinkEx", &ll_zulinkex_jtag, true,
     {0x09, 0x03, 0x0C, 0x03, 0x03, 0x02, 0x09, 0x03, 0x8C, 0x09, 0x03, 0x04, 0x03, 0x03, 0x01, 0x02, 0x03, 0x00,
      0x60, 0x00, 0x00, 0x05, 0x09, 0x03, 0x0C},
     {0x09, 0x03, 0x0C, 0x03, 0x03, 0x02, 0x09, 0x03, 0x8C, 0x09, 0x03, 0x04, 0x03, 0x03, 0x01, 0x02, 0x03, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x09, 0x03, 0x0C}},
    {"FTDI", &ll_ftdi_olimex, false,
     {0x4B, 0x03, 0x03, 0x1B, 0x02, 0x02, 0x4B, 0x01, 0x83, 0x4B, 0x02, 0x01, 0x1B, 0x01, 0x02, 0x19, 0x03, 0x00,
      0x06, 0x00, 0x00, 0xA0, 0x4B, 0x02, 0x03},
     {0x4B, 0x03, 0x03, 0x1B, 0x02, 0x02, 0x4B, 0x01, 0x83, 0x4B, 0x02, 0x01, 0x1B, 0x01, 0x02, 0x19, 0x03, 0x00,
      0x40, 0x00, 0x00, 0x00, 0x4B, 0x02, 0x03}},
};

class JtagAck : public ::testing::Test {
 protected:
  void SetUp() override { errors_reset(); }
  void TearDown() override {
    adapter_plugin = {};
    ll_zulinkex_reset();
    ll_ftdi_reset();
  }
  void bind(const port_case& p) {
    errors_reset();
    fake_adapter::install_connected();
    if (p.table == &ll_zulinkex_jtag)
      ll_zulinkex_jtag_bind(&setting_);
    else
      ll_ftdi_bind(p.table, &setting_);
  }
  chain chain_{{4}, 0};
  swd_setting swd_{};
  debug_setting setting_{0, "Cortex-M3", &chain_.setting, &swd_, RESET_HARDWARE, 1, 1, 1, 0};
};

// One reply of every capture answering (ack, value) to a batch of n bytes.
std::function<bytes(uint32_t)> answer(bool mirrored, uint8_t ack, uint32_t value) {
  return [=](uint32_t n) { return fake_adapter::jtag_captures(n, mirrored, value, ack); };
}

TEST_F(JtagAck, DroppedAccessesGoAgainBehindAClearOfTheOverrunFlag) {
  struct Case {
    const char* what;
    uint8_t ack;
    uint32_t flags;  // what CTRL/STAT (and every other capture) answers first
  };
  const Case cases[] = {
      {"a capture answered WAIT", ACK_WAIT, 0},
      {"a capture answered neither OK nor WAIT", 0x7, 0},
      {"the overrun flag is up after a WAIT no capture saw", ACK_OK, 0x00000002},
  };
  for (const port_case& p : kPorts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << p.what << ": " << c.what);
      for (const char* op : {"readMem32", "writeMem32"}) {
        SCOPED_TRACE(op);
        bind(p);
        auto& f = fake_adapter::get();
        f.replies.push_back(fake_adapter::jtag_captures(10, p.mirrored, c.flags, c.ack));
        // Every capture of the second reply, the flags too, answers a value
        // with no sticky bit.
        f.reply_fn = answer(p.mirrored, ACK_OK, 0x12345680);
        if (op[0] == 'r')
          EXPECT_EQ(p.table->readMem32(0x20000000), 0x12345680u);
        else
          p.table->writeMem32(0x20000000, 0xCAFEF00D);
        EXPECT_EQ(last_error, 0);
        ASSERT_EQ(f.reads, (std::vector<uint32_t>{10, 10}));  // the two captures of the check, twice
        ASSERT_EQ(f.writes.size(), 2u);
        EXPECT_EQ(f.writes[1], cat(p.clearOverrun, f.writes[0]));
      }
    }
  }
}

// A JTAG-DP answers a fault OK and raises STICKYERR: the flag is written back
// (which clears it), nothing of the batch is used, and the port is blamed.
TEST_F(JtagAck, StickyErrorIsClearedAndFailsWithoutARetry) {
  for (const port_case& p : kPorts) {
    SCOPED_TRACE(p.what);
    bind(p);
    auto& f = fake_adapter::get();
    f.reply_fn = answer(p.mirrored, ACK_OK, 0x00000020);
    const uint32_t failures = error_transferFailures();
    EXPECT_EQ(p.table->readMem32(0x20000000), 0xFFFFFFFFu);
    EXPECT_EQ(last_error, ERR_TARGET_CONNECT);
    EXPECT_GT(error_transferFailures(), failures);
    EXPECT_EQ(f.reads.size(), 1u);
    ASSERT_EQ(f.writes.size(), 2u);
    EXPECT_EQ(f.writes[1], p.writeBack20);
  }
}

// A debug port that answers WAIT to everything: a bounded number of tries,
// then 20; the register block is not filled with what the captures held.
TEST_F(JtagAck, EndlessWaitFailsWithTheDebugPortAfterBoundedTries) {
  for (const port_case& p : kPorts) {
    SCOPED_TRACE(p.what);
    bind(p);
    auto& f = fake_adapter::get();
    f.reply_fn = answer(p.mirrored, ACK_WAIT, 0x11111111);
    uint32_t block[LL_REG_BLOCK_WORDS] = {};
    p.table->readCoreRegs(block);
    EXPECT_EQ(last_error, ERR_TARGET_CONNECT);
    EXPECT_EQ(f.reads.size(), 65u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(block[i], 0xFFFFFFFFu) << i;
  }
}

}  // namespace
