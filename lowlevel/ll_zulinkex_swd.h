// The ZulinkEx adapter on the Serial Wire Debug port: "zulinkex swd debug
// lowlevel". Its state (bound debug setting, FPB and software-breakpoint
// tables) is shared with the ZulinkEx JTAG low level, so the operations that
// both tables use are declared here too.
#pragma once

#include <cstdint>

#include "lowlevel/debug_lowlevel.h"

extern const debug_lowlevel ll_zulinkex_swd;

// Cortex-M debug registers (ARMv6-M / ARMv7-M C1.6, the debug halting registers).
inline constexpr uint32_t DHCSR = 0xE000EDF0;
inline constexpr uint32_t DCRSR = 0xE000EDF4;
inline constexpr uint32_t DCRDR = 0xE000EDF8;
inline constexpr uint32_t DEMCR = 0xE000EDFC;
inline constexpr uint32_t AIRCR = 0xE000ED0C;
inline constexpr uint32_t FP_CTRL = 0xE0002000;
inline constexpr uint32_t FP_COMP0 = 0xE0002008;

inline constexpr uint32_t DHCSR_HALT = 0xA05F0003;  // DBGKEY | C_HALT | C_DEBUGEN
inline constexpr uint32_t DHCSR_STEP = 0xA05F0005;  // DBGKEY | C_STEP | C_DEBUGEN
inline constexpr uint32_t DHCSR_RUN = 0xA05F0001;   // DBGKEY | C_DEBUGEN
inline constexpr uint32_t DHCSR_S_HALT = 0x00020000;
inline constexpr uint32_t DCRSR_REGWNR = 0x00010000;
inline constexpr uint32_t DEMCR_RESET_CATCH = 0x01000401;  // TRCENA | VC_HARDERR | VC_CORERESET
inline constexpr uint32_t DEMCR_TRCENA = 0x01000000;
inline constexpr uint32_t AIRCR_VECTRESET = 0x05FA0003;  // VECTKEY | VECTCLRACTIVE | VECTRESET
inline constexpr uint32_t AIRCR_SYSRESET = 0x05FA0006;   // VECTKEY | SYSRESETREQ | VECTCLRACTIVE
inline constexpr uint32_t FP_CTRL_ENABLE = 3;            // KEY | ENABLE
inline constexpr uint16_t BKPT_INSTRUCTION = 0xBE00;

// Limits of the shared breakpoint tables.
inline constexpr int ZX_FPB_ENTRIES = 6;
inline constexpr int ZX_SW_BREAKPOINTS = 1024;
// resetHalt: DHCSR reads at most, 1 ms apart.
inline constexpr int ZX_HALT_POLL_READS = 1002;

// Forget the shared state (bound setting, breakpoint tables) and empty the
// command buffer. Tests call it between cases; init does the same.
void ll_zulinkex_reset();
// What init does after loading the plug-in: forget the state and bind the
// debug setting and the encoder. Tests that bring their own plug-in use it.
void ll_zulinkex_swd_bind(const debug_setting* setting);

// Operations shared with the ZulinkEx JTAG table.
void zx_close();
uint32_t zx_getHwBreakpointCount();
int zx_hasHwBreakpoint(uint32_t addr);
void zx_maskSwBreakpoints(uint32_t addr, uint32_t count, uint8_t* buffer);
void zx_pulseReset(uint32_t flags);
void zx_flush();
