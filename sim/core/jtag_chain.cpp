// IEEE 1149.1 TAP controllers in a chain, clocked one TCK at a time.
#include "sim/jtag_chain.h"

#include <stdexcept>

namespace sim {
namespace {

using S = JtagChain::State;

// Next state for TMS = 0 and TMS = 1 (IEEE 1149.1 figure 6-1).
constexpr S kNext[16][2] = {
    /* Reset    */ {S::Idle, S::Reset},
    /* Idle     */ {S::Idle, S::SelectDr},
    /* SelectDr */ {S::CaptureDr, S::SelectIr},
    /* CaptureDr*/ {S::ShiftDr, S::Exit1Dr},
    /* ShiftDr  */ {S::ShiftDr, S::Exit1Dr},
    /* Exit1Dr  */ {S::PauseDr, S::UpdateDr},
    /* PauseDr  */ {S::PauseDr, S::Exit2Dr},
    /* Exit2Dr  */ {S::ShiftDr, S::UpdateDr},
    /* UpdateDr */ {S::Idle, S::SelectDr},
    /* SelectIr */ {S::CaptureIr, S::Reset},
    /* CaptureIr*/ {S::ShiftIr, S::Exit1Ir},
    /* ShiftIr  */ {S::ShiftIr, S::Exit1Ir},
    /* Exit1Ir  */ {S::PauseIr, S::UpdateIr},
    /* PauseIr  */ {S::PauseIr, S::Exit2Ir},
    /* Exit2Ir  */ {S::ShiftIr, S::UpdateIr},
    /* UpdateIr */ {S::Idle, S::SelectDr},
};

// JTAG-DP instructions (ADIv5 B3.2, IR length 4).
constexpr uint32_t kDpAbort = 0x8, kDpDpacc = 0xA, kDpApacc = 0xB, kDpIdcode = 0xE;
// Other TAPs: IDCODE is instruction 1.
constexpr uint32_t kTapIdcode = 0x1;
constexpr int kAccLen = 35;  // DPACC/APACC/ABORT: data[31:0], A[3:2], RnW

uint64_t ones(int n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

}  // namespace

JtagChain::JtagChain(DebugPort* dp, std::vector<Tap> taps) : dp_(dp) {
  for (const Tap& t : taps) {
    if (t.ir_len < 2 || t.ir_len > 32) throw std::invalid_argument("IR length must be 2..32");
    if (t.is_dp && (t.ir_len != 4 || !dp)) throw std::invalid_argument("the JTAG-DP has IR length 4 and a port");
    taps_.push_back(TapState{t});
  }
  reset_taps();
}

uint32_t JtagChain::idcode_instruction(const TapState& t) const {
  return t.cfg.is_dp ? kDpIdcode : kTapIdcode;
}

void JtagChain::reset_taps() {
  for (TapState& t : taps_) {
    // After reset the TAP holds IDCODE, or BYPASS when it has no IDCODE register.
    t.ir = (t.cfg.is_dp || t.cfg.idcode) ? idcode_instruction(t) : static_cast<uint32_t>(ones(t.cfg.ir_len));
    t.dr_len = 1;
    t.dr_shift = 0;
  }
  state_ = State::Reset;
}

void JtagChain::trst() { reset_taps(); }

void JtagChain::capture_dr(TapState& t) {
  if (t.cfg.is_dp) {
    switch (t.ir) {
      case kDpIdcode: t.dr_len = 32; t.dr_shift = dp_->idcode(); return;
      case kDpDpacc:
      case kDpApacc: {
        uint32_t out = 0;
        uint8_t ack = dp_->jtag_capture(out);
        t.dr_len = kAccLen;
        t.dr_shift = (static_cast<uint64_t>(out) << 3) | ack;
        return;
      }
      case kDpAbort: t.dr_len = kAccLen; t.dr_shift = 0; return;
      default: break;
    }
  } else if (t.cfg.idcode && t.ir == kTapIdcode) {
    t.dr_len = 32;
    t.dr_shift = t.cfg.idcode;
    return;
  }
  t.dr_len = 1;  // BYPASS captures 0
  t.dr_shift = 0;
}

void JtagChain::update_dr(TapState& t) {
  if (!t.cfg.is_dp) return;
  uint64_t dr = t.dr_shift;
  bool read = dr & 1u;
  auto a32 = static_cast<uint8_t>((dr >> 1) & 3u);
  auto data = static_cast<uint32_t>(dr >> 3);
  if (t.ir == kDpDpacc || t.ir == kDpApacc) dp_->jtag_update(t.ir == kDpApacc, read, a32, data);
  else if (t.ir == kDpAbort) dp_->abort(data & 1u);  // JTAG-DP: DAPABORT only; the clear bits are SW-DP's
}

void JtagChain::enter_state(State next) {
  state_ = next;
  switch (next) {
    case State::Reset: reset_taps(); break;
    case State::CaptureDr:
      for (TapState& t : taps_) capture_dr(t);
      break;
    case State::UpdateDr:
      for (TapState& t : taps_) update_dr(t);
      break;
    case State::CaptureIr:
      for (TapState& t : taps_) t.ir_shift = 0b01;  // IEEE 1149.1: the two low bits capture 01
      break;
    case State::UpdateIr:
      for (TapState& t : taps_) t.ir = static_cast<uint32_t>(t.ir_shift & ones(t.cfg.ir_len));
      break;
    default: break;
  }
}

bool JtagChain::tdo() const {
  if (taps_.empty() || (state_ != State::ShiftDr && state_ != State::ShiftIr)) return true;
  return (state_ == State::ShiftDr ? taps_.front().dr_shift : taps_.front().ir_shift) & 1u;
}

bool JtagChain::clock(bool tms, bool tdi) {
  bool out = taps_.empty() ? tdi : tdo();
  if (state_ == State::ShiftDr || state_ == State::ShiftIr) {
    const bool dr = state_ == State::ShiftDr;
    // Each TAP takes its input from the one after it; the last one from TDI.
    for (size_t i = 0; i < taps_.size(); ++i) {
      TapState& t = taps_[i];
      bool in = i + 1 < taps_.size() ? ((dr ? taps_[i + 1].dr_shift : taps_[i + 1].ir_shift) & 1u) : tdi;
      int len = dr ? t.dr_len : t.cfg.ir_len;
      uint64_t& reg = dr ? t.dr_shift : t.ir_shift;
      reg = (reg >> 1) | (static_cast<uint64_t>(in) << (len - 1));
    }
  }
  enter_state(kNext[static_cast<int>(state_)][tms ? 1 : 0]);
  return out;
}

}  // namespace sim
