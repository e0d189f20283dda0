// The ARM Debug Interface v5 vocabulary: debug-port and access-port register
// addresses, the bits the library writes or tests, and the JTAG-DP
// instructions (ARM Debug Interface v5, chapters 2, 3 and 6).
#pragma once

#include <cstdint>

namespace adiv5 {

// DP registers, by their A[3:2] address. IDCODE (read) and ABORT (write) share 0x0.
inline constexpr uint32_t DP_IDCODE = 0x0;
inline constexpr uint32_t DP_ABORT = 0x0;
inline constexpr uint32_t DP_CTRL_STAT = 0x4;
inline constexpr uint32_t DP_SELECT = 0x8;
inline constexpr uint32_t DP_RDBUFF = 0xC;  // the last AP read, without a new access

// ABORT: DAPABORT ends the AP transaction under way (after WAIT answers that do
// not end); the others write 1 to clear a sticky flag (SW-DP; a JTAG-DP clears
// through CTRL/STAT).
inline constexpr uint32_t ABORT_DAPABORT = 0x01;
inline constexpr uint32_t ABORT_STKCMPCLR = 0x02;
inline constexpr uint32_t ABORT_STKERRCLR = 0x04;
inline constexpr uint32_t ABORT_WDERRCLR = 0x08;
inline constexpr uint32_t ABORT_ORUNERRCLR = 0x10;
inline constexpr uint32_t ABORT_STKERR_WDERR = ABORT_STKERRCLR | ABORT_WDERRCLR;
inline constexpr uint32_t ABORT_CLEAR_ALL = ABORT_STKCMPCLR | ABORT_STKERRCLR | ABORT_ORUNERRCLR;

// CTRL/STAT.
inline constexpr uint32_t CTRL_ORUNDETECT = 0x01;  // a WAIT sets STICKYORUN, which stops AP accesses
inline constexpr uint32_t CTRL_STICKYORUN = 0x02;
inline constexpr uint32_t CTRL_STICKYCMP = 0x10;
inline constexpr uint32_t CTRL_STICKYERR = 0x20;  // write 1 to clear on a JTAG-DP
inline constexpr uint32_t CTRL_STICKY = CTRL_STICKYERR | CTRL_STICKYCMP | CTRL_STICKYORUN;
inline constexpr uint32_t CTRL_POWER_UP = 0x50000000;  // CSYSPWRUPREQ | CDBGPWRUPREQ

// MEM-AP registers (bank 0).
inline constexpr uint32_t AP_CSW = 0x0;
inline constexpr uint32_t AP_TAR = 0x4;
inline constexpr uint32_t AP_DRW = 0xC;

// CSW: debug software access with the core's HPROT, size in bits 2:0.
inline constexpr uint32_t CSW_SINGLE = 0xA2000000;
inline constexpr uint32_t CSW_WORD = 0xA2000002;   // word, no auto-increment
inline constexpr uint32_t CSW_BLOCK = 0xA2000012;  // word, single auto-increment
// TAR auto-increment is only guaranteed within 1 KB (the smallest wrap of a
// Cortex-M AHB-AP); the library never lets one access cross it.
inline constexpr uint32_t TAR_WRAP = 1024;

// JTAG-DP instructions.
inline constexpr uint8_t JTAG_IR_DPACC = 0x0A;
inline constexpr uint8_t JTAG_IR_APACC = 0x0B;
inline constexpr uint8_t JTAG_IR_IDCODE = 0x0E;

// The 3 acknowledge bits a DPACC/APACC scan captures ahead of its data. A
// JTAG-DP answers a FAULT as OK (it raises STICKYERR instead); WAIT means the
// request of this scan was dropped.
inline constexpr uint8_t JTAG_ACK_OK_FAULT = 0x2;
inline constexpr uint8_t JTAG_ACK_WAIT = 0x1;

}  // namespace adiv5
