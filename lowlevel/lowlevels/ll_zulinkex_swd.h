// The ZulinkEx adapter on the Serial Wire Debug port: "zulinkex swd debug
// lowlevel". Its state (bound debug setting, FPB and software-breakpoint
// tables) is shared with the ZulinkEx JTAG low level, so the operations that
// both tables use are declared here too.
#pragma once

#include <cstdint>

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/lowlevels/ll_cortexm.h"

extern const debug_lowlevel ll_zulinkex_swd;

// Limits of the shared breakpoint tables.
inline constexpr int ZX_FPB_ENTRIES = LL_FPB_ENTRIES;
inline constexpr int ZX_SW_BREAKPOINTS = LL_SW_BREAKPOINTS;
// resetHalt: DHCSR reads at most, 1 ms apart.
inline constexpr int ZX_HALT_POLL_READS = LL_HALT_POLL_READS;

// Forget the shared state (bound setting of both ports, breakpoint tables)
// and empty the command buffer. Tests call it between cases; init does the same.
void ll_zulinkex_reset();
// The breakpoint tables that both ZulinkEx tables keep.
ll_breakpoints& ll_zulinkex_breakpoints();
// What init does after loading the plug-in: forget the state and bind the
// debug setting and the encoder. Tests that bring their own plug-in use it.
void ll_zulinkex_swd_bind(const debug_setting* setting);

// Operations shared with the ZulinkEx JTAG table.
// open: connect, set the clock, write link_on directly, then the status
// exchange; 1 when ready_bit is set and the error bit clear. A failed open
// closes what it opened.
int zx_open_link(uint32_t clock_hz, const uint8_t* link_on, int link_bytes, uint32_t ready_bit);
void zx_close();
uint32_t zx_getHwBreakpointCount();
int zx_hasHwBreakpoint(uint32_t addr);
void zx_maskSwBreakpoints(uint32_t addr, uint32_t count, uint8_t* buffer);
void zx_pulseReset(uint32_t flags);
void zx_flush();
