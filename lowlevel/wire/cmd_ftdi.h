// The MPSSE command encoder of the FTDI-based JTAG adapters: "ftd2xx jtag
// cmd". It encodes the same ADIv5 JTAG-DP scans as "zulinkex jtag cmd" into
// MPSSE commands, which shift least significant bit first: scan bytes go out
// as they are and captured bytes arrive with the first TDO bit in bit 0.
#pragma once

#include <cstdint>

#include "lowlevel/wire/lowlevel_cmd.h"

// MPSSE commands (FTDI's published command set).
inline constexpr uint8_t MPSSE_TMS_BITS = 0x4B;         // 4B k-1 b: TMS from bit 0 up, TDI = bit 7
inline constexpr uint8_t MPSSE_TMS_BITS_READ = 0x6B;    // as 4B, capturing TDO
inline constexpr uint8_t MPSSE_DATA_BITS_OUT = 0x1B;    // 1B k-1 b
inline constexpr uint8_t MPSSE_DATA_BYTES_OUT = 0x19;   // 19 n-1 (16 bits) data
inline constexpr uint8_t MPSSE_DATA_BYTES_IN = 0x28;    // 28 n-1 (16 bits) -> n bytes
inline constexpr uint8_t MPSSE_DATA_BYTES_INOUT = 0x39; // 39 n-1 (16 bits) data -> n bytes
inline constexpr uint8_t MPSSE_SET_LOW = 0x80;          // 80 value direction (ADBUS)
inline constexpr uint8_t MPSSE_SET_HIGH = 0x82;         // 82 value direction (ACBUS)
inline constexpr uint8_t MPSSE_LOOPBACK_OFF = 0x85;
inline constexpr uint8_t MPSSE_SET_TCK_DIVISOR = 0x86;  // 86 low high
inline constexpr uint8_t MPSSE_SEND_IMMEDIATE = 0x87;

extern const lowlevel_cmd_jtag ftdi_jtag_cmd;
