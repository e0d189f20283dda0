// The ZulinkEx adapter's command packets and the two encoder tables that turn
// ADIv5 register accesses into them: "zulinkex jtag cmd" (DPACC/APACC scans
// through a chain of TAPs) and "zulinkex swd cmd" (SWD register requests).
// Multi-byte values are little-endian; the adapter clocks every data byte
// most significant bit first, so data bytes travel mirrored.
#pragma once

#include <cstdint>

#include "lowlevel/wire/lowlevel_cmd.h"

// Packet opcodes.
inline constexpr uint8_t ZX_TDI_BYTES = 0x02;        // 02 n-1 00 <n bytes>
inline constexpr uint8_t ZX_TDI_SHORT = 0x03;        // 03 k-1 b
inline constexpr uint8_t ZX_TDO_BYTES = 0x04;        // 04 n-1 00 -> n bytes
inline constexpr uint8_t ZX_TDI_TDO_BYTES = 0x07;    // 07 n-1 00 <n bytes> -> n bytes
inline constexpr uint8_t ZX_TMS = 0x09;              // 09 k-1 b
inline constexpr uint8_t ZX_SWD_READ = 0x40;         // 40 A -> 4 bytes
inline constexpr uint8_t ZX_SWD_WRITE = 0x41;        // 41 A <4 bytes>
inline constexpr uint8_t ZX_SWD_BLOCK_READ = 0x42;   // 42 A n16 -> n bytes
inline constexpr uint8_t ZX_SWD_BLOCK_WRITE = 0x43;  // 43 A n16 <n bytes>
inline constexpr uint8_t ZX_PORT = 0x80;             // 80 p
inline constexpr uint8_t ZX_PORT_SWD = 0x00;
inline constexpr uint8_t ZX_PORT_JTAG = 0x01;
inline constexpr uint8_t ZX_RESET_ASSERT = 0x84;
inline constexpr uint8_t ZX_RESET_RELEASE = 0x85;
inline constexpr uint8_t ZX_LINK = 0x86;             // 86 s: 1 open, 0 close
inline constexpr uint8_t ZX_LINK_OPTION = 0x87;      // 87 00
inline constexpr uint8_t ZX_CLOSE = 0x88;
inline constexpr uint8_t ZX_STATUS = 0x8A;           // 8A -> 4 bytes

// SWD register address byte: (register & 0x0C) | APnDP.
inline constexpr uint8_t zx_swd_addr(uint32_t reg, bool ap) { return uint8_t((reg & 0x0C) | (ap ? 1 : 0)); }

extern const lowlevel_cmd_jtag zulinkex_jtag_cmd;
extern const lowlevel_cmd_swd zulinkex_swd_cmd;

// Bytes of the IDCODE capture for a chain: what readIdcode returns. (A register
// read's capture is jtag_capture_bytes of lowlevel/wire/jtag_scan.h.)
uint32_t zx_jtag_idcode_bytes(const jtag_setting* chain);

// The SWD register packets of the ZulinkEx family. `mirrored`: data bytes
// travel mirrored (the ZulinkEx adapter) or as they are (Rivet, Mar-Lin).
void zx_swd_queueWrite(uint32_t addr, uint32_t value, bool ap, bool mirrored);
void zx_swd_queueBlockWrite(uint32_t addr, const uint8_t* data, uint16_t count, bool mirrored);
// The next reply word (0xFFFFFFFF when short), and count / 4 of them.
uint32_t zx_swd_takeWord(bool mirrored);
uint32_t zx_swd_takeBlock(uint32_t* words, uint16_t count, bool mirrored);
