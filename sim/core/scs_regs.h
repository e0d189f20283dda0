// Register map of the Cortex-M private peripheral bus as the simulator models
// it, written from the ARMv7-M and ARMv6-M Architecture Reference Manuals
// (chapter C1, Debug; B3.2 System Control Space). The simulator keeps its own
// copy rather than sharing the debugger's, so that the two are checked against
// each other.
#pragma once

#include <cstdint>

namespace sim::regs {

// PPB components (C1.2)
inline constexpr uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x00100000;
inline constexpr uint32_t kItmBase = 0xE0000000;
inline constexpr uint32_t kDwtBase = 0xE0001000;
inline constexpr uint32_t kFpbBase = 0xE0002000;
inline constexpr uint32_t kScsBase = 0xE000E000;
inline constexpr uint32_t kTpiuBase = 0xE0040000;
inline constexpr uint32_t kRomTable = 0xE00FF000;

// System control block (B3.2.2)
inline constexpr uint32_t kIctr = 0xE000E004;
inline constexpr uint32_t kActlr = 0xE000E008;
inline constexpr uint32_t kCpuid = 0xE000ED00;
inline constexpr uint32_t kIcsr = 0xE000ED04;
inline constexpr uint32_t kVtor = 0xE000ED08;
inline constexpr uint32_t kAircr = 0xE000ED0C;
inline constexpr uint32_t kCfsr = 0xE000ED28;
inline constexpr uint32_t kHfsr = 0xE000ED2C;
inline constexpr uint32_t kDfsr = 0xE000ED30;
inline constexpr uint32_t kCcr = 0xE000ED14;
inline constexpr uint32_t kShcsr = 0xE000ED24;
inline constexpr uint32_t kMmfar = 0xE000ED34;
inline constexpr uint32_t kBfar = 0xE000ED38;
inline constexpr uint32_t kCcrUnalignTrp = 1u << 3;
inline constexpr uint32_t kCcrDiv0Trp = 1u << 4;

// AIRCR (B3.2.6)
inline constexpr uint32_t kAircrVectKey = 0x05FA0000;
inline constexpr uint32_t kAircrVectReset = 1u << 0;
inline constexpr uint32_t kAircrVectClrActive = 1u << 1;
inline constexpr uint32_t kAircrSysResetReq = 1u << 2;

// DFSR (C1.6.1)
inline constexpr uint32_t kDfsrHalted = 1u << 0;
inline constexpr uint32_t kDfsrBkpt = 1u << 1;
inline constexpr uint32_t kDfsrDwtTrap = 1u << 2;
inline constexpr uint32_t kDfsrVCatch = 1u << 3;
inline constexpr uint32_t kDfsrExternal = 1u << 4;

// Debug control block (C1.6)
inline constexpr uint32_t kDhcsr = 0xE000EDF0;
inline constexpr uint32_t kDcrsr = 0xE000EDF4;
inline constexpr uint32_t kDcrdr = 0xE000EDF8;
inline constexpr uint32_t kDemcr = 0xE000EDFC;

inline constexpr uint32_t kDhcsrKey = 0xA05F0000;
inline constexpr uint32_t kCDebugEn = 1u << 0;
inline constexpr uint32_t kCHalt = 1u << 1;
inline constexpr uint32_t kCStep = 1u << 2;
inline constexpr uint32_t kCMaskInts = 1u << 3;
inline constexpr uint32_t kCSnapStall = 1u << 5;
inline constexpr uint32_t kSRegRdy = 1u << 16;
inline constexpr uint32_t kSHalt = 1u << 17;
inline constexpr uint32_t kSSleep = 1u << 18;
inline constexpr uint32_t kSLockup = 1u << 19;
inline constexpr uint32_t kSRetireSt = 1u << 24;
inline constexpr uint32_t kSResetSt = 1u << 25;

inline constexpr uint32_t kDcrsrRegWnR = 1u << 16;

inline constexpr uint32_t kDemcrVcCoreReset = 1u << 0;
inline constexpr uint32_t kDemcrVcHardErr = 1u << 10;
inline constexpr uint32_t kDemcrTrcEna = 1u << 24;
// ARMv7-M only: VC_MMERR 4, VC_NOCPERR 5, VC_CHKERR 6, VC_STATERR 7, VC_BUSERR 8,
// VC_INTERR 9, MON_EN 16, MON_PEND 17, MON_STEP 18, MON_REQ 19.
inline constexpr uint32_t kDemcrV7Mask = 0x010F07F1;
inline constexpr uint32_t kDemcrV6Mask = 0x01000401;

// FPB (C1.11) / ARMv6-M BPU
inline constexpr uint32_t kFpCtrl = 0xE0002000;
inline constexpr uint32_t kFpRemap = 0xE0002004;
inline constexpr uint32_t kFpComp0 = 0xE0002008;
inline constexpr uint32_t kFpCtrlEnable = 1u << 0;
inline constexpr uint32_t kFpCtrlKey = 1u << 1;

// DWT (C1.8)
inline constexpr uint32_t kDwtCtrl = 0xE0001000;
inline constexpr uint32_t kDwtCyccnt = 0xE0001004;
inline constexpr uint32_t kDwtPcsr = 0xE000101C;
inline constexpr uint32_t kDwtComp0 = 0xE0001020;  // COMPn 0x20+16n, MASKn 0x24+16n, FUNCTIONn 0x28+16n
inline constexpr uint32_t kDwtFuncMatched = 1u << 24;

// DCRSR register selectors (C1.6.3)
inline constexpr uint32_t kRegSp = 13, kRegLr = 14, kRegPc = 15, kRegXpsr = 16, kRegMsp = 17,
                          kRegPsp = 18, kRegSpecial = 20;

}  // namespace sim::regs
