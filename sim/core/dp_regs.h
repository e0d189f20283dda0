// ADIv5 debug port and MEM-AP register bits (ARM IHI 0031, chapters B2 and C2),
// as the simulator models them.
#pragma once

#include <cstdint>

namespace sim::dp {

// DP registers by A[3:2]
inline constexpr uint8_t kAbortIdcode = 0, kCtrlStat = 1, kSelectResend = 2, kRdbuff = 3;

// CTRL/STAT (B2.2.2)
inline constexpr uint32_t kOrunDetect = 1u << 0;
inline constexpr uint32_t kStickyOrun = 1u << 1;
inline constexpr uint32_t kStickyCmp = 1u << 4;
inline constexpr uint32_t kStickyErr = 1u << 5;
inline constexpr uint32_t kReadOk = 1u << 6;
inline constexpr uint32_t kWDataErr = 1u << 7;
inline constexpr uint32_t kCDbgRstReq = 1u << 26;
inline constexpr uint32_t kCDbgRstAck = 1u << 27;
inline constexpr uint32_t kCDbgPwrUpReq = 1u << 28;
inline constexpr uint32_t kCDbgPwrUpAck = 1u << 29;
inline constexpr uint32_t kCSysPwrUpReq = 1u << 30;
inline constexpr uint32_t kCSysPwrUpAck = 1u << 31;
// Writable control fields: ORUNDETECT, TRNMODE, MASKLANE, TRNCNT and the three requests.
inline constexpr uint32_t kCtrlWritable = 0x54FFFF0D;
inline constexpr uint32_t kStickyBits = kStickyOrun | kStickyCmp | kStickyErr | kWDataErr;

// ABORT (B2.2.1)
inline constexpr uint32_t kDapAbort = 1u << 0;
inline constexpr uint32_t kStkCmpClr = 1u << 1;
inline constexpr uint32_t kStkErrClr = 1u << 2;
inline constexpr uint32_t kWdErrClr = 1u << 3;
inline constexpr uint32_t kOrunErrClr = 1u << 4;

// SELECT (B2.2.9)
inline constexpr uint32_t kCtrlSel = 1u << 0;

// MEM-AP registers (C2.6) by address within the AP
inline constexpr uint8_t kCsw = 0x00, kTar = 0x04, kDrw = 0x0C, kBd0 = 0x10, kCfg = 0xF4, kBase = 0xF8,
                         kIdr = 0xFC;
inline constexpr uint32_t kCswSizeMask = 0x7;
inline constexpr uint32_t kCswAddrIncSingle = 1u << 4;
inline constexpr uint32_t kCswAddrIncMask = 3u << 4;
inline constexpr uint32_t kCswDeviceEn = 1u << 6;
inline constexpr uint32_t kCswWritable = 0xFF000037;
inline constexpr uint32_t kRomBase = 0xE00FF003;      // ROM table present, ADIv5 format

}  // namespace sim::dp
