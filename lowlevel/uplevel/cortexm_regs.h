// Cortex-M system registers that the debug access drives itself, beyond the
// debug registers of lowlevel/lowlevels/ll_cortexm.h (ARMv7-M B3.2 system control
// block, C1.8 DWT; ARMv6-M alike).
#pragma once

#include <cstdint>

#include "lowlevel/lowlevels/ll_cortexm.h"  // DEMCR and its values

namespace cortexm {

inline constexpr uint32_t VTOR = 0xE000ED08;
inline constexpr uint32_t CFSR = 0xE000ED28;
inline constexpr uint32_t HFSR = 0xE000ED2C;
inline constexpr uint32_t DFSR = 0xE000ED30;

// DWT: NUMCOMP in bits 31:28 of DWT_CTRL; comparator n at COMP0 + 16 n.
inline constexpr uint32_t DWT_CTRL = 0xE0001000;
inline constexpr uint32_t DWT_COMP0 = 0xE0001020;
inline constexpr uint32_t DWT_MASK0 = 0xE0001024;
inline constexpr uint32_t DWT_FUNCTION0 = 0xE0001028;
inline constexpr uint32_t DWT_STRIDE = 16;
inline constexpr uint32_t DWT_FUNC_READ = 5;
inline constexpr uint32_t DWT_FUNC_WRITE = 6;
inline constexpr uint32_t DWT_FUNC_READ_WRITE = 7;

// FP_CTRL with KEY (bit 1) set and ENABLE (bit 0) clear switches the unit off.
inline constexpr uint32_t FP_CTRL_KEY_DISABLE = 2;

// Register indices of the debug access (DCRSR numbers).
inline constexpr uint32_t REG_PC = 15;
inline constexpr uint32_t REG_SPECIAL = 20;  // CONTROL, FAULTMASK, BASEPRI, PRIMASK

}  // namespace cortexm
