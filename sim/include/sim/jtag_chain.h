// A clock-level IEEE 1149.1 scan chain. Every TAP has the full state machine,
// BYPASS and, where it has one, IDCODE; one TAP may be the ADIv5 JTAG-DP
// (IR 4 bits: ABORT 0x8, DPACC 0xA, APACC 0xB, IDCODE 0xE, BYPASS 0xF).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/debug_port.h"

namespace sim {

class JtagChain {
 public:
  struct Tap {
    int ir_len;       // >= 2 (the JTAG-DP's must be 4)
    uint32_t idcode;  // 0: the TAP has no IDCODE register (BYPASS after reset)
    bool is_dp;       // this TAP is the JTAG-DP
  };

  // taps[0] is nearest TDO; TDI enters the last TAP of the vector. So taps[0]'s
  // IDCODE is the first one shifted out after reset, as a chain diagram drawn
  // from TDO lists it. dp may be null when no TAP is a DP.
  JtagChain(DebugPort* dp, std::vector<Tap> taps);

  // One TCK cycle with TMS and TDI as given; returns TDO as it was before the
  // rising edge (the value the host samples in this cycle).
  bool clock(bool tms, bool tdi);
  // TDO as it is now: the first bit of the register being shifted, high when
  // the chain is not in Shift-DR or Shift-IR.
  bool tdo() const;
  void trst();  // asynchronous reset: every TAP to Test-Logic-Reset

  enum class State : uint8_t {
    Reset, Idle, SelectDr, CaptureDr, ShiftDr, Exit1Dr, PauseDr, Exit2Dr, UpdateDr,
    SelectIr, CaptureIr, ShiftIr, Exit1Ir, PauseIr, Exit2Ir, UpdateIr,
  };
  State state() const { return state_; }
  size_t tap_count() const { return taps_.size(); }

 private:
  struct TapState {
    Tap cfg;
    uint32_t ir = 0;       // current instruction
    uint64_t ir_shift = 0;
    uint64_t dr_shift = 0; // up to 35 bits
    int dr_len = 1;
  };
  void enter_state(State next);
  void capture_dr(TapState& t);
  void update_dr(TapState& t);
  void reset_taps();
  uint32_t idcode_instruction(const TapState& t) const;

  DebugPort* dp_;
  std::vector<TapState> taps_;
  State state_ = State::Reset;
};

}  // namespace sim
