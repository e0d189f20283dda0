// The Cortex-M registers that the library drives: the debug halting registers,
// the system control block, the flash patch and breakpoint unit and the data
// watchpoint unit (ARMv7-M C1.6, B3.2, C1.11, C1.8; ARMv6-M alike), the
// breakpoint instruction and the debug access's register numbers.
#pragma once

#include <cstdint>

namespace cortexm {

// Debug halting registers.
inline constexpr uint32_t DHCSR = 0xE000EDF0;
inline constexpr uint32_t DCRSR = 0xE000EDF4;
inline constexpr uint32_t DCRDR = 0xE000EDF8;
inline constexpr uint32_t DEMCR = 0xE000EDFC;

inline constexpr uint32_t DHCSR_HALT = 0xA05F0003;  // DBGKEY | C_HALT | C_DEBUGEN
inline constexpr uint32_t DHCSR_STEP = 0xA05F0005;  // DBGKEY | C_STEP | C_DEBUGEN
inline constexpr uint32_t DHCSR_RUN = 0xA05F0001;   // DBGKEY | C_DEBUGEN
inline constexpr uint32_t DHCSR_S_HALT = 0x00020000;
inline constexpr uint32_t DCRSR_REGWNR = 0x00010000;
inline constexpr uint32_t DEMCR_RESET_CATCH = 0x01000401;     // TRCENA | VC_HARDERR | VC_CORERESET
inline constexpr uint32_t DEMCR_TRCENA = 0x01000000;
inline constexpr uint32_t DEMCR_TRCENA_HARDERR = 0x01000400;  // TRCENA | VC_HARDERR

// System control block.
inline constexpr uint32_t AIRCR = 0xE000ED0C;
inline constexpr uint32_t VTOR = 0xE000ED08;
inline constexpr uint32_t CFSR = 0xE000ED28;
inline constexpr uint32_t HFSR = 0xE000ED2C;
inline constexpr uint32_t DFSR = 0xE000ED30;

inline constexpr uint32_t AIRCR_VECTRESET = 0x05FA0003;  // VECTKEY | VECTCLRACTIVE | VECTRESET
inline constexpr uint32_t AIRCR_SYSRESET = 0x05FA0006;   // VECTKEY | SYSRESETREQ | VECTCLRACTIVE

// Flash patch and breakpoint unit: comparator n at FP_COMP0 + 4 n.
inline constexpr uint32_t FP_CTRL = 0xE0002000;
inline constexpr uint32_t FP_COMP0 = 0xE0002008;
inline constexpr uint32_t FP_CTRL_ENABLE = 3;       // KEY | ENABLE
inline constexpr uint32_t FP_CTRL_KEY_DISABLE = 2;  // KEY set, ENABLE clear: the unit off

// Data watchpoint unit: NUMCOMP in bits 31:28 of DWT_CTRL; comparator n at COMP0 + 16 n.
inline constexpr uint32_t DWT_CTRL = 0xE0001000;
inline constexpr uint32_t DWT_COMP0 = 0xE0001020;
inline constexpr uint32_t DWT_MASK0 = 0xE0001024;
inline constexpr uint32_t DWT_FUNCTION0 = 0xE0001028;
inline constexpr uint32_t DWT_STRIDE = 16;
inline constexpr uint32_t DWT_FUNC_READ = 5;
inline constexpr uint32_t DWT_FUNC_WRITE = 6;
inline constexpr uint32_t DWT_FUNC_READ_WRITE = 7;

// The Thumb breakpoint instruction (BKPT #0).
inline constexpr uint16_t BKPT_INSTRUCTION = 0xBE00;

// Register numbers of the debug access (DCRSR's REGSEL).
inline constexpr uint32_t REG_PC = 15;
inline constexpr uint32_t REG_SPECIAL = 20;  // CONTROL, FAULTMASK, BASEPRI, PRIMASK

}  // namespace cortexm
