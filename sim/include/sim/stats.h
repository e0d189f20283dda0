// Counters and fault knobs of the simulated target and its debug port.
#pragma once

#include <cstdint>

namespace sim {

struct Stats {
  uint64_t dp_transactions = 0;  // DP and AP transactions (SWD or JTAG scans of DPACC/APACC)
  uint64_t instructions = 0;     // instructions the core executed
  uint64_t flash_ops = 0;        // flash-controller operations started (program, erase, mass erase)
  uint64_t flash_busy_us = 0;    // modelled time the flash controller spent busy
  uint64_t core_wait_us = 0;     // modelled time the core spent in a wait loop on a busy flash
                                 // controller without executing it (instructions not counted)
  uint64_t core_faults = 0;      // faults the core took (HardFault or a configurable fault, or lockup)
};

struct Faults {
  int wait_storm = 0;         // the next N AP accesses answer WAIT (JTAG: the next AP
                              // transaction stays busy for N captures); DAPABORT ends it
  bool sticky_error = false;  // the next AP access fails on the bus: STICKYERR is set, and on SWD
                              // the accesses after it answer FAULT until ABORT clears it
  bool never_halt = false;    // the core ignores C_HALT, C_STEP, breakpoints and watchpoints
};

}  // namespace sim
