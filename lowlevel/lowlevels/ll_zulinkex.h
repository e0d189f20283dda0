// What the ZulinkEx adapter's two low levels (SWD and JTAG) share: one state
// (the bound setting and encoder of each port, the FPB and software-breakpoint
// tables) and the link (open with its status exchange, close, the reset line).
// The open is that of the whole ZulinkEx packet family, Mar-Lin's too.
#pragma once

#include <cstdint>

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/lowlevels/ll_jtag.h"

struct swd_setting;  // lowlevel/devdb: the SWD description of a core

// Limits of the shared breakpoint tables.
inline constexpr int ZX_FPB_ENTRIES = LL_FPB_ENTRIES;
inline constexpr int ZX_SW_BREAKPOINTS = LL_SW_BREAKPOINTS;
// resetHalt: DHCSR reads at most, 1 ms apart.
inline constexpr int ZX_HALT_POLL_READS = LL_HALT_POLL_READS;

// The ZulinkEx USB driver takes at most this many bytes in one write; longer
// batches (scans through long chains) go out in pieces of it.
inline constexpr uint32_t ZX_MAX_WRITE = 3072;

// The SWD port's binding and the breakpoint tables of both ports.
struct zx_state {
  const debug_setting* setting = nullptr;
  const swd_setting* swd = nullptr;
  const lowlevel_cmd_swd* cmd = nullptr;
  ll_breakpoints bp = {};
  // Writes of the queued slots that no send has taken yet: a batch that
  // carries them must not go out twice (a run write among them).
  bool queuedWrites = false;
};

// Module state of the ZulinkEx low levels, shared by ll_zulinkex_swd.cpp and
// ll_zulinkex_jtag.cpp: the SWD state and the JTAG port's generic record.
extern zx_state g_zx;
extern jtag_lowlevel g_zxj;

// Forget the shared state (bound setting of both ports, breakpoint tables)
// and empty the command buffer. Tests call it between cases; init does the same.
void ll_zulinkex_reset();
// The breakpoint tables that both ZulinkEx tables keep.
ll_breakpoints& ll_zulinkex_breakpoints();

// The open of one adapter of the ZulinkEx packet family.
struct zx_link {
  const char* name;                             // in the log line of a failed open
  const uint8_t* linkOn;                        // link on, its option, the port...
  int linkOnBytes;
  int (*send)(const uint8_t* bytes, int n);  // how linkOn goes out; 1 when sent
  uint32_t readyMask, readyValue;               // a usable link: (status & mask) == value
  void (*close)();                              // the adapter's close
};
// open: close what an earlier open left, connect, set the clock, send linkOn,
// then the status exchange straight with the adapter (8A, 4 bytes); 1 when the
// status is ready. A failed open logs the status and closes what it opened.
int zx_link_open(uint32_t clock_hz, const zx_link& link);

// Bytes written straight to the adapter, not through the command buffer; a
// missing or failing plug-in records error 6.
int zx_write_direct(const uint8_t* bytes, int n);

// Operations of both ZulinkEx tables.
// open: link_on written directly; ready when ready_bit is set and the error
// bit clear.
int zx_open_link(uint32_t clock_hz, const uint8_t* link_on, int link_bytes, uint32_t ready_bit);
void zx_close();
uint32_t zx_getHwBreakpointCount();
int zx_hasHwBreakpoint(uint32_t addr);
void zx_maskSwBreakpoints(uint32_t addr, uint32_t count, uint8_t* buffer);
void zx_pulseReset(uint32_t flags);
void zx_flush();
