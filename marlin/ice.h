// The adapter object: one Mar-Lin adapter and the chip behind it. It owns the
// transports, the adapter's command set, named parameters, the map of the
// breakpoints that are in the target and a recursive lock that every public
// operation takes. Failures are thrown as CICEException.
//
// Class tree: CICE <- CICE_M0 <- CICE_M0_Cache <- CICE_RB3x<> / CICE_VC7xx<>.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "marlin/hid_io.h"
#include "marlin/ice_exception.h"
#include "marlin/mutex.h"

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;

// Kinds of a breakpoint in the target.
enum : u32 { BP_HW = 0, BP_SW = 1, BP_FLASH = 2 };

struct BPEntry {
  u32 replace;  // BP_SW/BP_FLASH: the replaced halfword; BP_HW: the comparator index
  u8 size;      // BP_SW/BP_FLASH: bytes replaced (2)
  u32 kind;
};
using BPMap = std::map<u32, BPEntry>;

// Adapter command codes.
enum : u32 {
  MARLIN_WRITE_FLASH = 0xA0,
  MARLIN_READ_FLASH = 0xA1,
  MARLIN_SETUP = 0xA2,
  MARLIN_DEVICE_ID = 0xA3,
  MARLIN_ERASE_FLASHCHIP = 0xA4,
  MARLIN_SET_FLASH_MODE = 0xA5,
  MARLIN_ERASE_FLASH = 0xAF,
  MARLIN_READ_REG_ALL = 0xB0,
  MARLIN_WRITE_REG_ALL = 0xB6,
  MARLIN_READ_BLOCK = 0xB7,
  MARLIN_ACCESS_REG = 0xB8,
  MARLIN_ACCESS_MEM = 0xB9,
  MARLIN_WRITE_BLOCK = 0xBC,
  MARLIN_SET_BREAKPOINT = 0xC0,
  MARLIN_CLR_BREAKPOINT = 0xC1,
  MARLIN_STEP_RUN = 0xD1,
  MARLIN_STOP_RUN = 0xD2,
  MARLIN_FREE_RUN = 0xD3,
  MARLIN_GET_MCU_STATE = 0xD8,
  MARLIN_MCU_RESET = 0xE2,
  MARLIN_CHECK_CONNECT = 0xF0,
  MARLIN_ACCESS_MEM_FB = 0xFB,
  MARLIN_GET_ERROR = 0xFC,
  MARLIN_ACCESS_FE = 0xFE,
  MARLIN_GET_VERSION = 0xFFFFFFFF,
};

inline constexpr u32 MARLIN_TIMEOUT_MS = 5000;
inline constexpr u32 MARLIN_READ_PIECE = 60;   // bytes per memory or flash read
inline constexpr u32 MARLIN_WRITE_PIECE = 48;  // bytes per memory or flash write
inline constexpr u32 MARLIN_REGACCESS_MAX = 4;

// USB IDs the adapter is searched by, in order: the partner's vendor ID with
// the adapter's first and second product ID, then a second vendor ID with the
// second product ID. These belong to the partner firms' adapters.
inline constexpr u16 MARLIN_VID = 0x7A58;
inline constexpr u16 MARLIN_VID2 = 0x7A59;
inline constexpr u16 MARLIN_PID1 = 0x0001;
inline constexpr u16 MARLIN_PID2 = 0x0002;
inline constexpr u16 MARLIN_IDS[3][2] = {{MARLIN_VID, MARLIN_PID1}, {MARLIN_VID, MARLIN_PID2}, {MARLIN_VID2, MARLIN_PID2}};

// The chip's register-unlock sequence, written in this order to 0x50000100.
inline constexpr u32 MARLIN_UNLOCK_SEQ[3] = {0x3A, 0x7C, 0xE5};
inline constexpr u32 REG_UNLOCK_ADDR = 0x50000100;

class CICE {
 public:
  CICE();
  virtual ~CICE();
  CICE(const CICE&) = delete;
  CICE& operator=(const CICE&) = delete;

  // Lifecycle and parameters.
  virtual void Open(bool showMessage);
  virtual void Close();
  virtual u32 GetPortState();
  virtual const std::string& GetParam(const std::string& name);
  virtual void SetParam(const std::string& name, const std::string& value);
  virtual u32 GetFamilyId() = 0;

  // Adapter commands.
  virtual u32 Cmd_GetVersion(u32* word, bool* pro, u16* first, u16* second);
  virtual u32 Cmd_ReadWordFE(u32 address);
  virtual void Cmd_WriteWordFE(u32 address, u32 value);
  virtual u32 Cmd_ReadReg(u32 number);
  virtual void Cmd_WriteReg(u32 number, u32 value);
  virtual void Cmd_ReadRegs(u32* buffer, u32 first, u32 count);
  virtual void Cmd_WriteRegs(const u32* buffer, u32 first, u32 count);
  virtual u32 Cmd_ReadWord(u32 address, bool hide);
  virtual void Cmd_WriteWord(u32 address, u32 value, bool hide, u32* after, u32* before, u32 keepMask);
  virtual u32 Cmd_ReadBlock(u32 address, u32 length, u8* buffer, bool hide);
  virtual u32 Cmd_WriteBlock(u32 address, u32 length, const u8* data, bool hide);
  virtual bool IsOpen();
  // Whether the last Open found the adapter but the system refused access to it.
  bool AccessDenied() const { return m_bAccessDenied; }
  virtual bool Cmd_CheckConnect();
  virtual u32 Cmd_GetDeviceId();
  virtual void Cmd_Reset(u32 kind, u32 option);
  virtual bool Cmd_IsHalted(u32* pc);
  virtual void Cmd_Step();
  virtual u32 Cmd_Stop();
  virtual void Cmd_Run();
  virtual u32 Cmd_GetMCUState(u32* pc);
  virtual void Cmd_IceSetBreakPoint(u32 a, u32 b, u32 c, u32* out);
  virtual void Cmd_IceClrBreakPoint(u32 a, u32 b, u32 c, u32* out);
  virtual void Cmd_SetFlashMode(u32 mode);
  virtual void Cmd_EraseFlashChip();
  virtual void Cmd_EraseFlash(u32 address, u32 length);
  virtual void Cmd_WriteFlash(u32 address, const u8* data, u32 length);
  virtual void Cmd_ReadFlash(u32 address, u8* buffer, u32 length);
  virtual bool Cmd_Setup(u32 first, u16 second, bool flag, u16* three, u32 mode, bool wait, bool* flagOut);
  virtual bool Cmd_SetupLink(u32 first, u16 second, bool flag, u16* three, bool* flagOut);
  virtual bool Cmd_SetupMode(u32 mode);
  virtual int32_t GetLastCmdError();
  virtual void Cmd_RegAccess(u32 code, u8 count, const u32* addresses, const u32* values, const u32* keepMasks,
                             u32* after, u32* before, bool wait);
  virtual void Cmd_ResetAndRun();
  virtual void Cmd_ReadMemory(u32 address, u8* buffer, u32 length, bool hide);
  virtual void Cmd_WriteMemory(u32 address, const u8* data, u32 length, bool hide);
  virtual void Cmd_ReadFlashMemory(u32 address, u8* buffer, u32 length);
  virtual void Cmd_WriteFlashMemory(u32 address, const u8* data, u32 length);
  virtual void Cmd_RebootChip(bool ldrom, bool withReset);
  virtual u32 GetPC() = 0;
  virtual void SetPC(u32 value) = 0;

  // Breakpoints in the target.
  virtual bool Cmd_IsBreakPoint(u32 address, u32* kind);
  virtual bool Cmd_SetBreakPoint(u32 address, bool flashAllowed);
  virtual u32 Cmd_ClrBreakPoint(u32 address);
  virtual void Cmd_ReloadSWBreakPoint();
  virtual void Cmd_ClrAllBreakPoint();
  virtual void Cmd_DumpBreakPoint();

  // Transport.
  virtual void RecvData(u8* buffer, u32 length, u32* got, u32 timeoutMs);
  virtual void SendData(const u8* data, u32 length, u32* sent, u32 timeoutMs);

  virtual void Cmd_InitBreakPointUnit() = 0;
  virtual bool Cmd_SetSWBreakPoint(u32 address) = 0;
  virtual void Cmd_ClrSWBreakPoint(BPMap::iterator entry) = 0;
  virtual bool Cmd_SetHWBreakPoint(u32 address) = 0;
  virtual void Cmd_DelHWBreakPoint(BPMap::iterator entry) = 0;
  virtual bool Cmd_SetFlashBreakPoint(u32 address) = 0;
  virtual void Cmd_ClrFlashBreakPoint(BPMap::iterator entry) = 0;
  virtual void ReportBkptOverwritten(u32 address, u32 saved, u32 found);
  virtual void GetBkptOpcode(u32* opcode, u32* size) = 0;
  virtual void HideBkpt(u8* buffer, u32 start, u32 end);
  virtual void PatchBkpt(u8* buffer, u32 start, u32 end);
  virtual bool GetSemihostRequest(u32* regs, u32 count) = 0;
  virtual void DoSemihost(u32* regs, u32 count) = 0;
  virtual bool SetSemihostResult(u32* regs, u32 count) = 0;

  // For tests and diagnostics.
  const BPMap& BreakPointMap() const { return m_BPMap; }
  u8 Sequence() const { return m_HidCmd.m_uSeq; }

 protected:
  // One exchange: send a record, read its reply; returns the reply's size.
  u32 Exchange(const u8* record, u32 length, u8* reply, u32 replyLength);
  // A 16-byte word reply whose first word's low byte must echo `code`.
  void ExchangeEcho(const u8* record, u32 length, u32 code, const char* name, u32 words[4]);
  // Visit the breakpoint bytes inside [start, end) of SW and flash entries.
  template <class Fn>
  void WalkBkptBytes(u32 start, u32 end, Fn fn);

  CHidCmd m_HidCmd;
  CBulkUSB m_BulkUSB;
  CMutex m_Mutex;
  int32_t m_iLastError = 0;
  bool m_bHidOpen = false;
  bool m_bAccessDenied = false;  // the last Open found the adapter but was refused access
  bool m_bBulkOpen = false;
  // Set while a flash page is being rewritten: a failed exchange leaves the
  // transport open, so that the rewrite can put the page back before closing.
  bool m_bKeepLinkOnFailure = false;
  std::map<std::string, std::string> m_Params;
  const std::string m_sEmpty;
  BPMap m_BPMap;
};

// Little-endian record helpers.
inline void put_u32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}
inline u32 get_u32(const u8* p) { return p[0] | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
