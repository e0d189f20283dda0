// The Cortex-M0 layer of the adapter object: PC tracking, halfword access, the
// breakpoint kinds and comparator model, run control with breakpoint lifting
// and a semihosting hook.
#pragma once

#include <vector>

#include "marlin/ice.h"

// Breakpoint unit (ARMv6-M).
inline constexpr u32 BP_CTRL = 0xE0002000;
inline constexpr u32 BP_COMP0 = 0xE0002008;
inline constexpr u32 BKPT_OPCODE = 0xBE18;
inline constexpr u32 SEMIHOST_BKPT = 0xBEAB;
inline constexpr u32 REG_COUNT = 21;  // register record: registers 0 to 20
inline constexpr u32 REG_PC = 15;

// True when `half` is the first halfword of a 32-bit Thumb instruction.
inline bool IsThumb32(u32 half) { return (half & 0xE000) == 0xE000 && (half & 0x1800) != 0; }

class CICE_M0 : public CICE {
 public:
  CICE_M0();
  ~CICE_M0() override;

  u32 GetFamilyId() override { return 0; }
  u32 Cmd_ReadReg(u32 number) override;
  void Cmd_WriteReg(u32 number, u32 value) override;
  void Cmd_ReadRegs(u32* buffer, u32 first, u32 count) override;
  void Cmd_WriteRegs(const u32* buffer, u32 first, u32 count) override;
  void Cmd_Reset(u32 kind, u32 option) override;
  bool Cmd_IsHalted(u32* pc) override;
  void Cmd_Step() override;
  u32 Cmd_Stop() override;
  void Cmd_Run() override;
  u32 GetPC() override;
  void SetPC(u32 value) override;
  bool Cmd_IsBreakPoint(u32 address, u32* kind) override;
  bool Cmd_SetBreakPoint(u32 address, bool flashAllowed) override;
  u32 Cmd_ClrBreakPoint(u32 address) override;
  void Cmd_DumpBreakPoint() override;
  void Cmd_InitBreakPointUnit() override;
  bool Cmd_SetSWBreakPoint(u32 address) override;
  void Cmd_ClrSWBreakPoint(BPMap::iterator entry) override;
  bool Cmd_SetHWBreakPoint(u32 address) override;
  void Cmd_DelHWBreakPoint(BPMap::iterator entry) override;
  bool Cmd_SetFlashBreakPoint(u32) override { return false; }
  void Cmd_ClrFlashBreakPoint(BPMap::iterator) override {}
  void GetBkptOpcode(u32* opcode, u32* size) override;
  bool GetSemihostRequest(u32* regs, u32 count) override;
  void DoSemihost(u32* regs, u32 count) override;
  bool SetSemihostResult(u32* regs, u32 count) override;

  virtual bool ServiceSemihost();
  virtual void LiftBreakPointAtPC();
  virtual void RestoreLiftedBreakPoint();
  virtual int32_t AllocHWComparator(u32 address);
  virtual u16 Cmd_ClrHWBreakPoint(u16 index, u32 address);
  virtual void WriteHalfword(u32 address, u16 value, bool hide, u16* after, u16* before);
  virtual u32 ReadHalfword(u32 address, bool hide);

  // For tests and diagnostics.
  u32 CurrentPC() const { return m_uCurPC; }
  const std::vector<u32>& Comparators() const { return m_HWBP; }

 protected:
  u32 m_uCurPC = 0;
  bool m_bSemihostPending = false;
  std::vector<u32> m_HWBP;
  u32 m_uHWBPCount = 0;
  u32 m_uLiftAddr[2] = {};
  bool m_bLifted[2] = {};
  u32 m_uLiftKind[2] = {};
};
