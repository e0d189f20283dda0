// Clock-level scan chains: IDCODE scans, BYPASS, and the JTAG-DP reached
// through other TAPs.
#include <gtest/gtest.h>

#include "sim_host.h"

using namespace simtest;
using Tap = sim::JtagChain::Tap;

namespace {

struct ChainFixture : ::testing::Test {
  sim::Target target{sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}}};
  sim::DebugPort dp{target, sim::jtag_dp_idcode(sim::CoreKind::M3)};
};

std::vector<Tap> make_chain(int n, int dp_index) {
  std::vector<Tap> taps;
  for (int i = 0; i < n; ++i) {
    if (i == dp_index) taps.push_back({4, 0, true});
    else if (i % 3 == 2) taps.push_back({3 + i, 0, false});  // no IDCODE: BYPASS after reset
    else taps.push_back({2 + i, 0x10000001u | (uint32_t(i) << 12), false});
  }
  return taps;
}

TEST_F(ChainFixture, IdcodeScanAfterResetListsEveryTapFromTdo) {
  for (int n : {1, 2, 3, 7, 8}) {
    SCOPED_TRACE(n);
    std::vector<Tap> taps = make_chain(n, n / 2);
    sim::JtagChain chain(&dp, taps);
    JtagHost host(chain);
    host.reset();
    std::vector<bool> out = host.scan_dr(std::vector<bool>(32 * n + 8, true));
    size_t pos = 0;
    for (const Tap& t : taps) {
      if (t.is_dp || t.idcode) {
        uint32_t expect = t.is_dp ? sim::jtag_dp_idcode(sim::CoreKind::M3) : t.idcode;
        EXPECT_EQ(from_bits(out, pos, 32), expect) << "at bit " << pos;
        pos += 32;
      } else {
        EXPECT_FALSE(out[pos]) << "BYPASS captures 0";
        pos += 1;
      }
    }
    EXPECT_TRUE(out[pos]) << "then the ones shifted in come out";
  }
}

TEST_F(ChainFixture, IrCaptureAndBypassDelay) {
  std::vector<Tap> taps = make_chain(7, 3);
  sim::JtagChain chain(&dp, taps);
  JtagHost host(chain);
  host.reset();
  int ir_total = 0;
  for (const Tap& t : taps) ir_total += t.ir_len;
  std::vector<bool> out = host.scan_ir(std::vector<bool>(ir_total, true));  // all BYPASS
  size_t pos = 0;
  for (const Tap& t : taps) {
    EXPECT_EQ(from_bits(out, pos, 2), 1u) << "IR captures ...01";
    pos += t.ir_len;
  }
  // One flip-flop per TAP: a pattern comes out seven bits late.
  std::vector<bool> pattern = to_bits(0b1011001110001, 13);
  std::vector<bool> in = pattern;
  in.resize(13 + 7, false);
  out = host.scan_dr(in);
  EXPECT_EQ(from_bits(out, 0, 7), 0u);
  EXPECT_EQ(from_bits(out, 7, 13), 0b1011001110001u);
}

TEST_F(ChainFixture, DpaccThroughTheChain) {
  std::vector<Tap> taps = {{5, 0x0BA00477, false}, {4, 0, true}, {7, 0, false}};
  sim::JtagChain chain(&dp, taps);
  JtagHost host(chain);
  host.reset();
  // TAP 0's bits come out first, so they are shifted in last: IR = BYPASS, DPACC, BYPASS.
  auto set_dp_ir = [&](uint32_t dp_ir) {
    std::vector<bool> ir = to_bits(0x1F, 5);
    for (bool b : to_bits(dp_ir, 4)) ir.push_back(b);
    for (bool b : to_bits(0x7F, 7)) ir.push_back(b);
    host.scan_ir(ir);
  };
  set_dp_ir(0xA);
  // DR: tap0 bypass (1 bit), DP (35 bits), tap2 bypass (1 bit); tap0's bit is shifted last.
  auto dpacc = [&](bool read, uint8_t a32, uint32_t data) {
    std::vector<bool> dr = {false};
    uint64_t req = (uint64_t(data) << 3) | (uint64_t(a32) << 1) | (read ? 1 : 0);
    for (bool b : to_bits(req, 35)) dr.push_back(b);
    dr.push_back(false);
    std::vector<bool> out = host.scan_dr(dr);
    uint64_t v = from_bits(out, 1, 35);  // after tap0's bypass bit
    EXPECT_EQ(v & 7, 0b010u) << "ACK OK/FAULT";
    return uint32_t(v >> 3);
  };
  dpacc(false, 1, CDBGPWRUPREQ | CSYSPWRUPREQ);
  dpacc(true, 1, 0);
  EXPECT_EQ(dpacc(true, 3, 0), CDBGPWRUPREQ | CDBGPWRUPACK | CSYSPWRUPREQ | CSYSPWRUPACK);
  auto abort_scan = [&](uint32_t value) {
    set_dp_ir(0x8);
    std::vector<bool> dr = {false};
    for (bool b : to_bits(uint64_t(value) << 3, 35)) dr.push_back(b);
    dr.push_back(false);
    host.scan_dr(dr);
  };
  // APACC: a failing access sets STICKYERR; a JTAG-DP clears it through
  // CTRL/STAT, not through ABORT.
  set_dp_ir(0xB);
  target.faults().sticky_error = true;
  dpacc(true, 3, 0);
  EXPECT_TRUE(dp.ctrl_stat() & STICKYERR);
  abort_scan(1u << 2);  // STKERRCLR is an SW-DP bit
  EXPECT_TRUE(dp.ctrl_stat() & STICKYERR);
  target.faults().wait_storm = 1000;
  set_dp_ir(0xA);
  dpacc(false, 1, CDBGPWRUPREQ | CSYSPWRUPREQ | STICKYERR);
  EXPECT_FALSE(dp.ctrl_stat() & STICKYERR);
  // The ABORT instruction's DAPABORT ends an AP transaction that stays busy.
  set_dp_ir(0xB);
  dpacc(true, 1, 0x20000000);
  abort_scan(1);
  set_dp_ir(0xA);
  dpacc(true, 1, 0);  // OK again: the busy access was abandoned
}

TEST_F(ChainFixture, TestLogicResetByTmsAndTrst) {
  sim::JtagChain chain(&dp, {{4, 0, true}});
  JtagHost host(chain);
  host.reset();
  host.scan_ir(to_bits(0xF, 4));  // BYPASS
  EXPECT_EQ(from_bits(host.scan_dr(to_bits(0, 33)), 1, 32), 0u);
  chain.trst();
  EXPECT_EQ(chain.state(), sim::JtagChain::State::Reset);
  chain.clock(false, false);
  EXPECT_EQ(from_bits(host.scan_dr(to_bits(0, 32)), 0, 32), sim::jtag_dp_idcode(sim::CoreKind::M3));
}

}  // namespace
