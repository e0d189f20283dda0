// The ZulinkEx SWD low level against a scripted adapter: the exact traffic of
// open and close, the posted-read sequences, the status word around every
// batch with a reply, failure paths and the breakpoint tables. Behaviour against a simulated target is in tests/lowlevel/lowlevels/conformance.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "fake_adapter.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/wire/cmd_zulinkex.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_zulinkex_status.h"
#include "lowlevel/lowlevels/ll_zulinkex_swd.h"
#include "platform/clock.h"

using namespace cortexm;

namespace {

using fake_adapter::bytes;
const debug_lowlevel& ll = ll_zulinkex_swd;

// One MEM-AP data write seen in the traffic: the TAR and CSW in force.
struct bus_write {
  uint32_t addr, value, csw;
  bool operator==(const bus_write&) const = default;
};

uint32_t unmirror(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(bits_reverse(p[i])) << (8 * i);
  return v;
}

// Decode the SWD packets of everything written so far.
struct traffic {
  std::vector<bus_write> writes;
  std::vector<uint8_t> read_requests;  // A bytes of 40 packets
  int packets = 0;
};

traffic decode() {
  const bytes all = fake_adapter::all_written();
  traffic t;
  uint32_t tar = 0, csw = 0;
  for (size_t i = 0; i < all.size();) {
    ++t.packets;
    switch (all[i]) {
      case ZX_SWD_WRITE: {
        const uint8_t a = all[i + 1];
        const uint32_t v = unmirror(&all[i + 2]);
        if (a == 0x01) csw = v;
        if (a == 0x05) tar = v;
        if (a == 0x0D) t.writes.push_back({tar, v, csw});
        i += 6;
        break;
      }
      case ZX_SWD_READ:
        t.read_requests.push_back(all[i + 1]);
        i += 2;
        break;
      case ZX_SWD_BLOCK_READ:
        i += 4;
        break;
      case ZX_SWD_BLOCK_WRITE:
        i += 4 + (all[i + 2] | all[i + 3] << 8);
        break;
      case ZX_LINK:
      case ZX_PORT:
      case ZX_LINK_OPTION:
        i += 2;
        break;
      default:
        i += 1;
        break;
    }
  }
  return t;
}

// The adapter's status word: the SWD link is up; with the drop bit, an access
// was dropped since the status was last read.
constexpr uint32_t kReady = 0x00100000;
constexpr uint32_t kDropped = kReady | ZX_STATUS_DROPPED;

bytes le_word(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The status words the adapter answers, in order (one before and one after
// each batch); kReady once they are used up.
std::deque<uint32_t> g_statuses;

uint32_t next_status() {
  if (g_statuses.empty()) return kReady;
  const uint32_t s = g_statuses.front();
  g_statuses.pop_front();
  return s;
}

// A reply to the last batch written, as the adapter sends it: a batch that
// begins with a status request gets the status word, then `payload` of the
// batch's own reply bytes, then the second status word.
bytes framed(const std::function<bytes(uint32_t)>& payload, uint32_t length) {
  const auto& writes = fake_adapter::get().writes;
  if (writes.empty() || writes.back().empty() || writes.back()[0] != ZX_STATUS) return payload(length);
  bytes r = le_word(next_status());
  const bytes own = payload(length - 8);
  r.insert(r.end(), own.begin(), own.end());
  const bytes after = le_word(next_status());
  r.insert(r.end(), after.begin(), after.end());
  return r;
}

// Every read answered as the adapter would: a stale first word, then `value`.
void answer_reads_with(uint32_t value) {
  const auto payload = [value](uint32_t n) {
    bytes r;
    for (uint32_t i = 0; i < n / 4; ++i) {
      const bytes w = fake_adapter::mirrored_word(i == 0 && n > 4 ? 0xDEADBEEF : value);
      r.insert(r.end(), w.begin(), w.end());
    }
    return r;
  };
  fake_adapter::get().reply_fn = [payload](uint32_t n) { return framed(payload, n); };
}

// The batch inside its two status requests, as sent.
bytes batch_of(const bytes& written) {
  EXPECT_GE(written.size(), 2u);
  EXPECT_EQ(written.front(), ZX_STATUS);
  EXPECT_EQ(written.back(), ZX_STATUS);
  return written.size() < 2 ? bytes{} : bytes(written.begin() + 1, written.end() - 1);
}

class ZulinkExSwd : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_reset();
    ll_zulinkex_reset();
    g_statuses.clear();
    fake_adapter::install_connected();
    // init would load the real plug-in; bind the table's state as init does.
    ll_zulinkex_swd_bind(&setting_);
  }
  void TearDown() override {
    platform::set_clock(nullptr);
    adapter_plugin = {};
  }
  void power_up_with_fpb(uint32_t comparators) {
    answer_reads_with(comparators << 4);
    ASSERT_EQ(ll.powerUp(), 1);
    fake_adapter::get().writes.clear();
  }
  swd_setting swd_{};
  jtag_setting jtag_{};
  debug_setting setting_{0, "Cortex-M3", &jtag_, &swd_, RESET_HARDWARE, 1, 1, 1, 0};
};

TEST_F(ZulinkExSwd, OpenSucceedsOnlyOnTheSwdReadyStatus) {
  struct Case {
    const char* what;
    uint32_t status;
    bool fail_read, fail_clock, fail_connect;
    int expected;
  };
  const Case cases[] = {
      {"ready", 0x00100000, false, false, false, 1},
      {"ready with error bit", 0x00110000, false, false, false, 0},
      {"JTAG only", 0x00200000, false, false, false, 0},
      {"status read fails", 0x00100000, true, false, false, 0},
      {"clock refused", 0x00100000, false, true, false, 0},
      {"no adapter", 0x00100000, false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_adapter::install();
    auto& f = fake_adapter::get();
    f.replies.push_back({uint8_t(c.status), uint8_t(c.status >> 8), uint8_t(c.status >> 16), uint8_t(c.status >> 24)});
    f.fail_read = c.fail_read;
    f.fail_clock = c.fail_clock;
    f.fail_connect = c.fail_connect;
    EXPECT_EQ(ll.open(4000000), c.expected);
    if (c.expected) {
      EXPECT_EQ(f.clock, 4000000u);
      ASSERT_EQ(f.writes.size(), 2u);
      EXPECT_EQ(f.writes[0], (bytes{0x86, 0x01, 0x87, 0x00, 0x80, 0x00}));
      EXPECT_EQ(f.writes[1], (bytes{0x8A}));
      EXPECT_EQ(f.reads, (std::vector<uint32_t>{4}));
      EXPECT_NE(adapter_plugin.handle, nullptr);
    } else {
      // A failed open closes what it opened: the caller only unloads.
      EXPECT_EQ(adapter_plugin.handle, nullptr);
      EXPECT_EQ(f.disconnects, c.fail_connect ? 0 : 1);
    }
  }
}

TEST_F(ZulinkExSwd, OpeningAgainClosesTheFirstAdapter) {
  fake_adapter::install();
  auto& f = fake_adapter::get();
  f.reply_fn = [](uint32_t) { return bytes{0x00, 0x00, 0x10, 0x00}; };
  ASSERT_EQ(ll.open(1000000), 1);
  ASSERT_EQ(ll.open(1000000), 1);
  EXPECT_EQ(f.connects, 2);
  EXPECT_EQ(f.disconnects, 1);
}

TEST_F(ZulinkExSwd, CloseEndsTheLinkOnce) {
  ll.close();
  auto& f = fake_adapter::get();
  ASSERT_EQ(f.writes.size(), 1u);
  EXPECT_EQ(f.writes[0], (bytes{0x86, 0x00, 0x87, 0x00}));
  EXPECT_EQ(f.disconnects, 1);
  EXPECT_EQ(adapter_plugin.handle, nullptr);
  ll.close();
  EXPECT_EQ(f.writes.size(), 1u);
  EXPECT_EQ(f.disconnects, 1);
}

// A read touches the location once: the posted result comes back through
// RDBUFF, not through a second read of the location.
TEST_F(ZulinkExSwd, MemoryAccessesUseTheirByteLanes) {
  answer_reads_with(0xAABBCCDD);
  EXPECT_EQ(ll.readMem8(0x20000001), 0x00AABBCCu);
  traffic t = decode();
  EXPECT_EQ(t.writes.size(), 0u);
  EXPECT_EQ(t.read_requests, (std::vector<uint8_t>{0x0D, 0x0C}));
  EXPECT_EQ(fake_adapter::get().reads, (std::vector<uint32_t>{16}));

  fake_adapter::get().writes.clear();
  ll.writeMem16(0x20000002, 0x12345);
  ll.writeMem8(0x20000003, 0x1AB);
  ll.writeMem32(0x20000004, 0xCAFEF00D);
  t = decode();
  EXPECT_EQ(t.writes, (std::vector<bus_write>{{0x20000002, 0x23450000, 0xA2000001},
                                               {0x20000003, 0xAB000000, 0xA2000000},
                                               {0x20000004, 0xCAFEF00D, 0xA2000002}}));
}

TEST_F(ZulinkExSwd, BlockReadTakesTheLastWordFromRdbuff) {
  fake_adapter::get().replies.push_back(
      [] {
        bytes r = le_word(kReady);
        for (uint32_t v : {0xDEADBEEFu, 1u, 2u, 3u}) {
          const bytes w = fake_adapter::mirrored_word(v);
          r.insert(r.end(), w.begin(), w.end());
        }
        const bytes after = le_word(kReady);
        r.insert(r.end(), after.begin(), after.end());
        return r;
      }());
  uint32_t words[3] = {};
  ll.readBlock(0x20000100, words, 12);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 3u);
  const bytes all = fake_adapter::all_written();
  const bytes tail(all.end() - 7, all.end());
  EXPECT_EQ(tail, (bytes{0x42, 0x0D, 0x0C, 0x00, 0x40, 0x0C, ZX_STATUS}));
  EXPECT_EQ(fake_adapter::get().reads, (std::vector<uint32_t>{24}));

  fake_adapter::get().writes.clear();
  ll.readBlock(0x20000100, words, 0);
  EXPECT_TRUE(fake_adapter::get().writes.empty());
}

// Every batch with a reply goes out inside two status requests and comes back
// inside two status words; writes alone go out bare. A reply is used only when
// neither word shows a dropped access: a drop before the batch (an earlier
// write lost) fails at once, naming the debug port; a drop in the batch sends
// it again behind an ABORT (DAPABORT), a bounded number of times; a batch
// that carries queued writes (a run among them) goes out once.
TEST_F(ZulinkExSwd, DroppedAccessesAreNeverAReply) {
  const uint32_t R = kReady, D = kDropped;
  struct Case {
    const char* what;
    std::vector<uint32_t> statuses;  // before and after, each attempt
    bool queuedWrites;
    size_t sends;
    uint32_t value;
    int32_t error;
  };
  const Case cases[] = {
      {"no drop", {R, R}, false, 1, 0xAABBCCDD, 0},
      {"an earlier write dropped", {D, R}, false, 1, 0xFFFFFFFF, ERR_TARGET_CONNECT},
      {"a drop in the batch, then none", {R, D, R, R}, false, 2, 0xAABBCCDD, 0},
      {"a drop in every attempt", {R, D, R, D, R, D, R, D}, false, ZX_BATCH_ATTEMPTS, 0xFFFFFFFF, ERR_TARGET_CONNECT},
      {"queued writes ride along", {R, D}, true, 1, 0xFFFFFFFF, ERR_TARGET_CONNECT},
  };
  const bytes abort = {ZX_SWD_WRITE, 0x00, 0x80, 0x00, 0x00, 0x00};  // DP ABORT := 1, mirrored
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors_reset();
    fake_adapter::get().writes.clear();
    fake_adapter::get().reads.clear();
    g_statuses.assign(c.statuses.begin(), c.statuses.end());
    answer_reads_with(0xAABBCCDD);
    ll.writeMem32(0x20000010, 5);
    ASSERT_EQ(fake_adapter::get().writes.size(), 1u);
    EXPECT_NE(fake_adapter::get().writes[0][0], ZX_STATUS);
    fake_adapter::get().writes.clear();
    if (c.queuedWrites) ll.writeCoreRegQueued(15, 0x20000101);

    const uint32_t failures = error_transferFailures();
    EXPECT_EQ(ll.readMem32(0x20000000), c.value);
    EXPECT_EQ(last_error, c.error);
    EXPECT_EQ(error_transferFailures() - failures, c.error != 0 ? 1u : 0u);
    EXPECT_TRUE(g_statuses.empty());
    const auto& writes = fake_adapter::get().writes;
    ASSERT_EQ(writes.size(), c.sends);
    EXPECT_EQ(fake_adapter::get().reads, std::vector<uint32_t>(c.sends, 16));
    const bytes first = batch_of(writes[0]);
    for (size_t i = 1; i < writes.size(); ++i) {
      bytes again = abort;
      again.insert(again.end(), first.begin(), first.end());
      EXPECT_EQ(batch_of(writes[i]), again) << "attempt " << i + 1;
    }
  }
}

// A drop that stays leaves no data behind: blocks and registers read as
// 0xFFFFFFFF, the core does not read as halted.
TEST_F(ZulinkExSwd, ReadsThatStayDroppedGiveNothing) {
  answer_reads_with(0x00020000);  // S_HALT, and data
  const auto drop_always = [] {
    g_statuses.clear();
    for (int i = 0; i < ZX_BATCH_ATTEMPTS; ++i) g_statuses.insert(g_statuses.end(), {kReady, kDropped});
  };
  drop_always();
  EXPECT_EQ(ll.isHalted(), 0);
  drop_always();
  uint32_t words[4] = {1, 2, 3, 4};
  ll.readBlock(0x20000000, words, 16);
  for (uint32_t w : words) EXPECT_EQ(w, 0xFFFFFFFFu);
  drop_always();
  uint32_t block[LL_REG_BLOCK_WORDS] = {};
  ll.readCoreRegs(block);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(block[i], 0xFFFFFFFFu) << i;
  EXPECT_EQ(last_error, ERR_TARGET_CONNECT);
  EXPECT_TRUE(g_statuses.empty());
}

TEST_F(ZulinkExSwd, CoreRegisterBlockIsOneExchange) {
  answer_reads_with(0x11111111);
  uint32_t block[LL_REG_BLOCK_WORDS];
  for (uint32_t& w : block) w = 0x5A5A5A5A;
  ll.readCoreRegs(block);
  EXPECT_EQ(fake_adapter::get().writes.size(), 1u);
  EXPECT_EQ(fake_adapter::get().reads, (std::vector<uint32_t>{172}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(block[i], 0x11111111u) << i;
  EXPECT_EQ(block[20], 0xFFFFFFFFu);
  EXPECT_EQ(block[21], 0u);
}

// A dead adapter must never read as halted, nor make a reset-and-halt succeed.
TEST_F(ZulinkExSwd, FailedReadsAreNotHalted) {
  fake_adapter::get().fail_read = true;
  EXPECT_EQ(ll.isHalted(), 0);
  EXPECT_EQ(last_error, ERR_USB_COMM);
  EXPECT_EQ(ll.readMem32(0x20000000), 0xFFFFFFFFu);

  platform::ManualClock clock;
  platform::set_clock(&clock);
  // The poll ends at the first read that got no reply: a silent adapter is
  // not asked a thousand times (each costing the driver's own polling).
  const size_t readsBefore = fake_adapter::get().reads.size();
  const uint64_t start = clock.now_us();
  EXPECT_EQ(ll.resetHalt(RESET_SYSTEM), 0);
  EXPECT_EQ(fake_adapter::get().reads.size() - readsBefore, 1u);
  EXPECT_EQ(clock.now_us(), start);
  EXPECT_EQ(last_error, ERR_USB_COMM);
}

TEST_F(ZulinkExSwd, ResetHaltGivesUpAfterTheLastPoll) {
  platform::ManualClock clock;
  platform::set_clock(&clock);
  EXPECT_EQ(ll.resetHalt(reset_type(3)), 0);
  EXPECT_TRUE(fake_adapter::get().writes.empty());

  answer_reads_with(0);  // DHCSR never shows S_HALT, CTRL/STAT no sticky flag
  const uint64_t start = clock.now_us();
  EXPECT_EQ(ll.resetHalt(RESET_VECTOR), 0);
  // The DHCSR reads, and a look at CTRL/STAT after every 16 of them.
  EXPECT_EQ(fake_adapter::get().reads.size(),
            size_t(ZX_HALT_POLL_READS + (ZX_HALT_POLL_READS - 1) / LL_STICKY_CHECK_READS));
  EXPECT_EQ(clock.now_us() - start, uint64_t(ZX_HALT_POLL_READS - 1) * 1000);
  const traffic t = decode();
  ASSERT_EQ(t.writes.size(), 3u);
  EXPECT_EQ(t.writes[0], (bus_write{DEMCR, DEMCR_RESET_CATCH, 0xA2000002}));
  EXPECT_EQ(t.writes[1], (bus_write{AIRCR, AIRCR_VECTRESET, 0xA2000002}));
  EXPECT_EQ(t.writes[2], (bus_write{DEMCR, DEMCR_TRCENA, 0xA2000002}));
  EXPECT_EQ(last_error, 0);
}

// A debug port whose CTRL/STAT flags a failed access answers no DHCSR read:
// the poll ends at the first look at it, naming the target, and the flags are
// cleared.
TEST_F(ZulinkExSwd, ResetHaltEndsWhenTheDebugPortFlagsAFailedAccess) {
  platform::ManualClock clock;
  platform::set_clock(&clock);
  answer_reads_with(0x20);  // DHCSR without S_HALT; CTRL/STAT with STICKYERR
  EXPECT_EQ(ll.resetHalt(RESET_VECTOR), 0);
  EXPECT_EQ(fake_adapter::get().reads.size(), size_t(LL_STICKY_CHECK_READS + 1));
  EXPECT_EQ(last_error, ERR_TARGET_CONNECT);
}

TEST_F(ZulinkExSwd, HardwareBreakpoints) {
  power_up_with_fpb(4);
  EXPECT_EQ(ll.getHwBreakpointCount(), 4u);
  EXPECT_EQ(ll.setHwBreakpoint(0x102), 1);
  EXPECT_EQ(ll.setHwBreakpoint(0x100), 1);
  traffic t = decode();
  EXPECT_EQ(t.writes, (std::vector<bus_write>{{FP_CTRL, 3, 0xA2000002},
                                               {FP_COMP0, 0x80000101, 0xA2000002},
                                               {FP_CTRL, 3, 0xA2000002},
                                               {FP_COMP0 + 4, 0x40000101, 0xA2000002}}));
  fake_adapter::get().writes.clear();
  EXPECT_EQ(ll.setHwBreakpoint(0x102), 1);  // already set: no traffic
  EXPECT_TRUE(fake_adapter::get().writes.empty());
  EXPECT_EQ(ll.hasHwBreakpoint(0x100), 1);

  EXPECT_EQ(ll.setHwBreakpoint(0x200), 1);
  EXPECT_EQ(ll.setHwBreakpoint(0x300), 1);
  fake_adapter::get().writes.clear();
  EXPECT_EQ(ll.setHwBreakpoint(0x400), 0);  // all four comparators used
  EXPECT_EQ(decode().writes, (std::vector<bus_write>{{FP_CTRL, 3, 0xA2000002}}));

  // The FPB matches code addresses; a RAM address would alias into the code region.
  ll.clearHwBreakpoint(0x100);
  EXPECT_EQ(ll.hasHwBreakpoint(0x100), 0);
  EXPECT_EQ(ll.setHwBreakpoint(0x20000100), 0);
  EXPECT_EQ(ll.setHwBreakpoint(0x0), 1);  // address 0 is a real breakpoint address
  EXPECT_EQ(ll.hasHwBreakpoint(0x0), 1);
}

// The unit may report up to 15 comparators; the table keeps 6.
TEST_F(ZulinkExSwd, ComparatorTableStaysWithinSixEntries) {
  answer_reads_with(15u << 4);
  ASSERT_EQ(ll.powerUp(), 1);
  const traffic t = decode();
  ASSERT_EQ(t.writes.size(), 16u);  // FP_CTRL, then all 15 comparators cleared
  EXPECT_EQ(t.writes.back(), (bus_write{FP_COMP0 + 4 * 14, 0, 0xA2000002}));
  EXPECT_EQ(ll.getHwBreakpointCount(), 6u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(ll.setHwBreakpoint(0x100 + 4 * i), 1);
  EXPECT_EQ(ll.setHwBreakpoint(0x200), 0);
}

TEST_F(ZulinkExSwd, SoftwareBreakpointsSaveAndMask) {
  answer_reads_with(0x4770B510);  // halfwords B510 at +0 and 4770 at +2
  EXPECT_EQ(ll.setSwBreakpoint(0x102), 1);
  EXPECT_EQ(ll.setSwBreakpoint(0x108), 1);
  EXPECT_EQ(ll.setSwBreakpoint(0x120), 1);
  EXPECT_EQ(decode().writes[0], (bus_write{0x102, 0xBE000000, 0xA2000001}));

  // Setting again keeps the original halfword; an odd address holds no instruction.
  fake_adapter::get().writes.clear();
  EXPECT_EQ(ll.setSwBreakpoint(0x102), 1);
  EXPECT_EQ(ll.setSwBreakpoint(0x103), 0);
  EXPECT_TRUE(fake_adapter::get().writes.empty());

  struct Case {
    uint32_t addr, count;
    bytes expected;
  };
  const Case cases[] = {
      {0x100, 8, {0xEE, 0xEE, 0x70, 0x47, 0xEE, 0xEE, 0xEE, 0xEE}},  // 0x108 is past the end
      {0x103, 2, {0x47, 0xEE}},                                      // straddles the start
      {0x101, 2, {0xEE, 0x70}},                                      // high byte past the end
      {0x11F, 3, {0xEE, 0x10, 0xB5}},
      {0x100, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    bytes buffer(c.count + 2, 0xEE);
    ll.maskSwBreakpoints(c.addr, c.count, buffer.data());
    EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + c.count), c.expected);
    EXPECT_EQ(buffer[c.count], 0xEE);  // nothing past the buffer
  }

  fake_adapter::get().writes.clear();
  ll.clearSwBreakpoint(0x102);
  ll.clearSwBreakpoint(0x102);  // already gone: nothing
  EXPECT_EQ(decode().writes, (std::vector<bus_write>{{0x102, 0x47700000, 0xA2000001}}));
}

// Receives n bytes and spreads each word's low byte over a whole word.
TEST_F(ZulinkExSwd, ReadQueuedSpreadsLowBytes) {
  bytes reply = fake_adapter::mirrored_word(0x12345678);
  const bytes second = fake_adapter::mirrored_word(0x9A);
  reply.insert(reply.end(), second.begin(), second.end());
  fake_adapter::get().replies.push_back(reply);
  uint32_t words[2] = {};
  ll.readQueued(8, words);
  EXPECT_EQ(words[0], 0x78787878u);
  EXPECT_EQ(words[1], 0x9A9A9A9Au);

  fake_adapter::get().fail_read = true;
  ll.readQueued(8, words);
  EXPECT_EQ(words[0], 0xFFFFFFFFu);
  EXPECT_EQ(last_error, ERR_USB_COMM);
}

TEST_F(ZulinkExSwd, QueuedOperationsLeaveWithTheNextSend) {
  ll.writeCoreRegQueued(15, 0x20000101);
  ll.runQueued();
  EXPECT_TRUE(fake_adapter::get().writes.empty());
  ll.flush();
  ASSERT_EQ(fake_adapter::get().writes.size(), 1u);
  EXPECT_EQ(decode().writes, (std::vector<bus_write>{{DCRDR, 0x20000101, 0xA2000002},
                                                      {DCRSR, 0x0001000F, 0xA2000002},
                                                      {DHCSR, DHCSR_RUN, 0xA2000002}}));
}

}  // namespace
