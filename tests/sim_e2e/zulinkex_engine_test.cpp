// The ZulinkEx adapter's firmware model against the literal packets of the
// wire format, on a real simulated target (in process).
#include <gtest/gtest.h>

#include "remote_bitbang.h"
#include "sim/sim.h"
#include "zulinkex_engine.h"
#include "zulinkex_wire.h"

using wire::Bytes;

namespace {

constexpr uint32_t kRam = 0x20000000;

// The JTAG-DP's IDCODE in these tests, as the wire examples show it.
constexpr uint32_t kDpIdcode = 0x4BA00477;

struct Rig {
  explicit Rig(std::vector<sim::JtagChain::Tap> taps = {{4, kDpIdcode, true}})
      : chain(&jtag_dp, std::move(taps)), engine(target, swd_dp, chain) {}

  Bytes run(const Bytes& packets) {
    engine.feed(packets);
    Bytes out(engine.reply_available());
    engine.take_replies(out.data(), out.size());
    return out;
  }
  uint32_t status() {
    Bytes r = run({0x8A});
    return r.size() == 4 ? uint32_t(r[0] | r[1] << 8 | r[2] << 16 | uint32_t(r[3]) << 24) : 0xDEAD;
  }

  sim::Target target{sim::TargetConfig{"LM3S6432", std::nullopt, ""}};
  sim::DebugPort swd_dp{target, sim::sw_dp_idcode(sim::CoreKind::M3)};
  sim::DebugPort jtag_dp{target, kDpIdcode};
  sim::JtagChain chain;
  sim::zulinkex::Engine engine;
};

const Bytes kOpenSwd{0x86, 0x01, 0x87, 0x00, 0x80, 0x00};
const Bytes kOpenJtag{0x86, 0x01, 0x87, 0x00, 0x80, 0x01, 0x09, 0x05, 0x3E};

// SWD: SELECT 0, CSW word, TAR addr.
Bytes swd_mem_setup(uint32_t csw, uint32_t addr) {
  return wire::cat({wire::swd_write(false, 0x8, 0), wire::swd_write(true, 0x0, csw),
                    wire::swd_write(true, 0x4, addr)});
}

}  // namespace

TEST(ZulinkExStatus, OpenSequencesAndErrorBit) {
  struct Case {
    const char* what;
    Bytes packets;
    Bytes reply;
  };
  const Case cases[] = {
      {"SWD open", wire::cat({kOpenSwd, {0x8A}}), {0x00, 0x00, 0x10, 0x00}},
      {"JTAG open", wire::cat({kOpenJtag, {0x8A}}), {0x00, 0x00, 0x20, 0x00}},
      {"no link", {0x80, 0x00, 0x8A}, {0x00, 0x00, 0x00, 0x00}},
      {"link off at close", wire::cat({kOpenSwd, {0x86, 0x00, 0x87, 0x00, 0x8A}}), {0, 0, 0, 0}},
      {"unknown opcode", wire::cat({kOpenSwd, {0xF0, 0x8A}}), {0x00, 0x00, 0x11, 0x00}},
      {"SWD packet on JTAG", wire::cat({kOpenJtag, {0x40, 0x00, 0x8A}}),
       {0, 0, 0, 0, 0x00, 0x00, 0x21, 0x00}},
      {"JTAG packet on SWD", wire::cat({kOpenSwd, {0x04, 0x01, 0x00, 0x8A}}),
       {0, 0, 0x00, 0x00, 0x11, 0x00}},
      {"8 TMS bits", wire::cat({kOpenJtag, {0x09, 0x07, 0xFF, 0x8A}}), {0x00, 0x00, 0x21, 0x00}},
      {"empty block read", wire::cat({kOpenSwd, {0x42, 0x0D, 0x00, 0x00, 0x8A}}), {0x00, 0x00, 0x10, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    EXPECT_EQ(rig.run(c.packets), c.reply);
  }
  Rig rig;
  rig.run(wire::cat({kOpenSwd, {0xF0}}));
  EXPECT_EQ(rig.status(), 0x00110000u);
  EXPECT_EQ(rig.status(), 0x00100000u) << "reading the status clears the error bit";
}

TEST(ZulinkExStatus, ClockAndResetLineRecorded) {
  Rig rig;
  rig.run({0x81, 0x40, 0x42, 0x0F, 0x00, 0x84});
  EXPECT_EQ(rig.engine.clock_hz(), 1000000u);
  EXPECT_TRUE(rig.engine.reset_asserted());
  rig.run({0x85});
  EXPECT_FALSE(rig.engine.reset_asserted());
}

TEST(ZulinkExSwd, RegisterPacketsMirroredBothWays) {
  Rig rig;
  rig.run(kOpenSwd);
  // IDCODE first after the line reset of the port switch, then power-up.
  Bytes r = rig.run(wire::cat({{0x40, 0x00}, {0x41, 0x04, 0x00, 0x00, 0x00, 0x0A}, {0x40, 0x04}}));
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(wire::swd_word(&r[0]), 0x1BA01477u);
  EXPECT_EQ(wire::swd_word(&r[4]) & 0xF0000000u, 0xF0000000u) << "power-up requests acknowledged";
  // TAR := 1 reads back (posted) as the bytes 80 00 00 00.
  r = rig.run(wire::cat({wire::swd_write(true, 0x4, 1), {0x40, 0x05, 0x40, 0x05}}));
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(Bytes(r.begin() + 4, r.end()), (Bytes{0x80, 0x00, 0x00, 0x00}));
}

TEST(ZulinkExSwd, MemoryThroughPostedReadsAndBlocks) {
  Rig rig;
  rig.run(wire::cat({kOpenSwd, {0x40, 0x00}, wire::swd_write(false, 0x4, 0x50000000)}));
  rig.run(wire::cat({swd_mem_setup(0xA2000002, kRam), wire::swd_write(true, 0xC, 0x12345678)}));
  Bytes r = rig.run(wire::cat({swd_mem_setup(0xA2000002, kRam), {0x40, 0x0D, 0x40, 0x0D}}));
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(wire::swd_word(&r[4]), 0x12345678u) << "the second read returns the first's data";

  const std::vector<uint32_t> words{0x11111111, 0x22222222, 0x33333333, 0x44444444};
  rig.run(wire::cat({swd_mem_setup(0xA2000012, kRam + 0x100), wire::swd_block_write(0xC, words)}));
  r = rig.run(wire::cat({swd_mem_setup(0xA2000012, kRam + 0x100), wire::swd_block_read(0xC, 20)}));
  ASSERT_EQ(r.size(), 20u);
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(wire::swd_word(&r[4 + 4 * i]), words[i]) << i;
  EXPECT_EQ(rig.status() & 0x00010000u, 0u);
}

TEST(ZulinkExSwd, StreamSplitAnywhereGivesTheSameReplies) {
  const Bytes packets = wire::cat(
      {kOpenSwd, {0x40, 0x00}, wire::swd_write(false, 0x4, 0x50000000),
       swd_mem_setup(0xA2000012, kRam), wire::swd_block_write(0xC, {1, 2, 3}),
       swd_mem_setup(0xA2000012, kRam), wire::swd_block_read(0xC, 16), {0x8A}});
  Rig whole;
  const Bytes expected = whole.run(packets);
  ASSERT_EQ(expected.size(), 4u + 16u + 4u);
  Rig bytewise;
  Bytes got;
  for (uint8_t b : packets) {
    Bytes r = bytewise.run({b});
    got.insert(got.end(), r.begin(), r.end());
  }
  EXPECT_EQ(got, expected);
}

TEST(ZulinkExSwd, FaultAndWaitStormShowInStatus) {
  Rig rig;
  rig.run(wire::cat({kOpenSwd, {0x40, 0x00}, wire::swd_write(false, 0x4, 0x50000000), {0x8A}}));
  rig.target.faults().wait_storm = 10;  // within the adapter's retries
  Bytes r = rig.run(wire::cat({swd_mem_setup(0xA2000002, kRam), {0x40, 0x0D, 0x8A}}));
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[6], 0x10) << "WAITs retried inside the adapter leave no error";
  EXPECT_EQ(rig.engine.stats().swd_waits, 10u);

  rig.target.faults().wait_storm = 1000;
  r = rig.run({0x40, 0x0D, 0x8A});
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[6], 0x11) << "a storm longer than the retries fails the read";
}

// The literal scans of the wire format, for one 4-bit JTAG-DP TAP.
TEST(ZulinkExJtag, LiteralScansOfOneTap) {
  const wire::Chain one{{{4, kDpIdcode, true}}, 0};
  struct Literal {
    Bytes encoded, literal;
  };
  size_t n = 0;
  const Literal literals[] = {
      {wire::ir_scan(one, 0x0A), {0x09, 0x03, 0x0C, 0x03, 0x03, 0x02, 0x09, 0x03, 0x8C}},
      {wire::ir_scan(one, 0x0B), {0x09, 0x03, 0x0C, 0x03, 0x03, 0x06, 0x09, 0x03, 0x8C}},
      {wire::ir_scan(one, 0x0E), {0x09, 0x03, 0x0C, 0x03, 0x03, 0x03, 0x09, 0x03, 0x8C}},
      {wire::dr_scan(one, false, 0x4, 0x50000000),
       {0x09, 0x03, 0x04, 0x03, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x05, 0x09, 0x03, 0x0C}},
      {wire::dr_scan(one, false, 0x4, 0x20),
       {0x09, 0x03, 0x04, 0x03, 0x03, 0x01, 0x02, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09, 0x03, 0x0C}},
      {wire::dr_scan(one, true, 0xC, 0),
       {0x09, 0x03, 0x04, 0x03, 0x03, 0x03, 0x02, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00, 0x09, 0x03, 0x0C}},
      {wire::dr_capture(one, 0xC, &n),
       {0x09, 0x03, 0x04, 0x07, 0x04, 0x00, 0x03, 0x80, 0x00, 0x00, 0x00, 0x09, 0x03, 0x0C}},
  };
  for (const Literal& l : literals) EXPECT_EQ(l.encoded, l.literal);
  EXPECT_EQ(n, 5u);

  Rig rig;
  rig.run(kOpenJtag);
  // IDCODE: IR 0x0E, then a 4-byte capture.
  Bytes r = rig.run(wire::cat({literals[2].literal, {0x09, 0x03, 0x04, 0x04, 0x03, 0x00, 0x09, 0x03, 0x0C}}));
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(wire::capture_idcode(one, r.data(), r.size()), 0x4BA00477u);
  // powerUp: DPACC, CTRL/STAT := 0x20 then 0x50000000; read CTRL/STAT, capture via RDBUFF.
  r = rig.run(wire::cat({literals[0].literal, literals[4].literal, literals[3].literal,
                         wire::dr_scan(one, true, 0x4, 0), literals[6].literal}));
  ASSERT_EQ(r.size(), 5u);
  uint8_t ack = 0;
  EXPECT_EQ(wire::capture_value(one, r.data(), r.size(), &ack) & 0xF0000000u, 0xF0000000u);
  EXPECT_EQ(ack, 0b010) << "OK/FAULT acknowledge";
}

namespace {

struct ChainCase {
  const char* name;
  std::vector<wire::Tap> taps;
  size_t target;
};

class ZulinkExChain : public ::testing::TestWithParam<ChainCase> {};

std::vector<sim::JtagChain::Tap> sim_taps(const std::vector<wire::Tap>& taps) {
  std::vector<sim::JtagChain::Tap> out;
  for (const wire::Tap& t : taps) out.push_back({t.ir_len, t.idcode, t.is_dp});
  return out;
}

std::vector<wire::Tap> with_dp(std::vector<wire::Tap> others, size_t at) {
  others.insert(others.begin() + long(at), {4, kDpIdcode, true});
  return others;
}

const wire::Tap kA{5, 0x06413041, false}, kB{8, 0, false}, kC{4, 0x1234567F, false}, kD{7, 0x0A000001, false};

}  // namespace

// IDCODEs after reset, the DP's IDCODE through the IR, a DP register and a word
// of RAM through DPACC/APACC scans, wherever the DP sits in the chain.
TEST_P(ZulinkExChain, IdcodesRegistersAndMemory) {
  const ChainCase& cc = GetParam();
  const wire::Chain c{cc.taps, cc.target};
  Rig rig(sim_taps(cc.taps));
  rig.run(kOpenJtag);

  // After Test-Logic-Reset every TAP holds IDCODE (or BYPASS): 32 bits starting
  // with a 1 each, or a single 0 bit, in chain order from TDO.
  size_t bits = 0;
  for (const wire::Tap& t : cc.taps) bits += t.idcode ? 32 : 1;
  const size_t n = (bits + 7) / 8;
  Bytes r = rig.run({0x09, 0x03, 0x04, 0x04, uint8_t(n - 1), 0x00, 0x09, 0x03, 0x0C});
  ASSERT_EQ(r.size(), n);
  size_t at = 0;
  for (const wire::Tap& t : cc.taps) {
    wire::Chain probe{cc.taps, at};  // read 32 bits from bit `at`
    uint32_t v = wire::capture_idcode(probe, r.data(), r.size());
    if (t.idcode) {
      EXPECT_EQ(v, t.idcode);
      at += 32;
    } else {
      EXPECT_EQ(v & 1u, 0u);
      at += 1;
    }
  }

  size_t m = 0;
  r = rig.run(wire::cat({wire::ir_scan(c, wire::IR_IDCODE), wire::idcode_capture(c, &m)}));
  ASSERT_EQ(r.size(), m);
  EXPECT_EQ(wire::capture_idcode(c, r.data(), m), kDpIdcode);

  r = rig.run(wire::cat({wire::ir_scan(c, wire::IR_DPACC), wire::dr_scan(c, false, 0x4, 0x50000000),
                         wire::dr_scan(c, true, 0x4, 0), wire::dr_capture(c, 0x4, &m)}));
  ASSERT_EQ(r.size(), m);
  uint8_t ack = 0;
  EXPECT_EQ(wire::capture_value(c, r.data(), m, &ack) & 0xF0000000u, 0xF0000000u);
  EXPECT_EQ(ack, 0b010);

  const uint32_t addr = kRam + 0x40, value = 0xC0FFEE00u | uint32_t(cc.taps.size());
  rig.run(wire::cat({wire::ir_scan(c, wire::IR_DPACC), wire::dr_scan(c, false, 0x8, 0),
                     wire::ir_scan(c, wire::IR_APACC), wire::dr_scan(c, false, 0x0, 0xA2000002),
                     wire::dr_scan(c, false, 0x4, addr), wire::dr_scan(c, false, 0xC, value)}));
  r = rig.run(wire::cat({wire::dr_scan(c, false, 0x4, addr), wire::dr_scan(c, true, 0xC, 0),
                         wire::dr_capture(c, 0xC, &m)}));
  ASSERT_EQ(r.size(), m);
  EXPECT_EQ(wire::capture_value(c, r.data(), m, nullptr), value);
  uint32_t direct = 0;
  ASSERT_TRUE(rig.target.mem_read(addr, 4, direct));
  EXPECT_EQ(direct, value);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ZulinkExChain,
    ::testing::Values(ChainCase{"one", with_dp({}, 0), 0},
                      ChainCase{"two_dp_first", with_dp({kA}, 0), 0},
                      ChainCase{"two_dp_second", with_dp({kA}, 1), 1},
                      ChainCase{"three_dp_middle", with_dp({kA, kB}, 1), 1},
                      ChainCase{"seven_dp_last", with_dp({kA, kB, kC, kD, kA, kB}, 6), 6},
                      ChainCase{"eight_dp_last", with_dp({kA, kB, kC, kD, kA, kB, kC}, 7), 7},
                      ChainCase{"eight_dp_third", with_dp({kB, kD, kA, kC, kB, kA, kD}, 2), 2}),
    [](const ::testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

// remote_bitbang characters drive the same chain: IDCODE after reset, TRST, SRST.
TEST(RemoteBitbang, ReadsIdcodeAndHandlesResets) {
  Rig rig;
  zusim::RemoteBitbang bb(rig.chain, rig.target);
  bb.restart();
  auto clock = [](std::string& s, bool tms, bool tdi, bool read) {
    const char low = char('0' + (tms ? 2 : 0) + (tdi ? 1 : 0));
    s += low;
    if (read) s += 'R';
    s += char(low + 4);
  };
  // From Test-Logic-Reset (tlr: five TMS ones first) or Run-Test/Idle to Shift-DR,
  // then 32 bits read; ends in Exit1-DR.
  auto read_dr = [&](const std::string& prefix, bool tlr) {
    std::string in = prefix;
    if (tlr)
      for (int i = 0; i < 5; ++i) clock(in, true, false, false);
    for (bool tms : {false, true, false, false}) clock(in, tms, false, false);
    for (int i = 0; i < 32; ++i) clock(in, i == 31, false, true);
    std::string out;
    EXPECT_TRUE(bb.feed(in, out));
    EXPECT_EQ(out.size(), 32u);
    uint32_t v = 0;
    for (size_t i = 0; i < out.size() && i < 32; ++i) v |= uint32_t(out[i] == '1') << i;
    return v;
  };
  // Exit1-DR -> Update-DR -> Shift-IR, IR := DPACC, -> Run-Test/Idle.
  auto select_dpacc = [&] {
    std::string in;
    for (bool tms : {true, true, true, false, false}) clock(in, tms, false, false);
    for (int i = 0; i < 4; ++i) clock(in, i == 3, (0x0A >> i) & 1, false);
    for (bool tms : {true, false}) clock(in, tms, false, false);
    std::string out;
    EXPECT_TRUE(bb.feed(in, out));
  };
  EXPECT_EQ(read_dr("", true), kDpIdcode);
  select_dpacc();
  EXPECT_NE(read_dr("", false), kDpIdcode) << "DPACC selected";
  select_dpacc();
  EXPECT_EQ(read_dr("tr", false), kDpIdcode) << "TRST selects IDCODE again";
  EXPECT_EQ(bb.stats().errors, 0u);

  std::string out;
  EXPECT_TRUE(bb.feed("sB", out));
  EXPECT_TRUE(bb.blink());
  EXPECT_FALSE(bb.feed("rbQ01", out));
  EXPECT_FALSE(bb.blink());
  EXPECT_TRUE(out.empty());
}
