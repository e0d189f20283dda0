// The Cortex-M0 layer: registers with PC tracking, halfword access, the
// semihosting hook, the software and hardware breakpoint kinds, run control.
#include "marlin/ice_m0.h"

#include "marlin/trace.h"
#include "platform/clock.h"

CICE_M0::CICE_M0() { marlin_trace("Create CICE_M0: %p\n", static_cast<void*>(this)); }

CICE_M0::~CICE_M0() {
  CICE::Close();
  // A semihosting request served on another thread ends with its result.
  for (bool first = true;; first = false) {
    if (!first) platform::sleep_ms(100);
    ScopedMutex lock(m_Mutex);
    marlin_trace("delete = %d, %p\n", m_bSemihostPending ? 1 : 0, static_cast<void*>(this));
    if (!m_bSemihostPending) break;
  }
}

// --- Registers ---------------------------------------------------------------

u32 CICE_M0::Cmd_ReadReg(u32 number) {
  ScopedMutex lock(m_Mutex);
  const u32 v = CICE::Cmd_ReadReg(number);
  if (number == REG_PC) m_uCurPC = v;
  return v;
}

void CICE_M0::Cmd_WriteReg(u32 number, u32 value) {
  ScopedMutex lock(m_Mutex);
  CICE::Cmd_WriteReg(number, value);
  if (number == REG_PC) m_uCurPC = value;
}

void CICE_M0::Cmd_ReadRegs(u32* buffer, u32 first, u32 count) {
  ScopedMutex lock(m_Mutex);
  CICE::Cmd_ReadRegs(buffer, first, count);
  if (first < 16 && first + count > 15) m_uCurPC = buffer[15 - first];
}

void CICE_M0::Cmd_WriteRegs(const u32* buffer, u32 first, u32 count) {
  ScopedMutex lock(m_Mutex);
  CICE::Cmd_WriteRegs(buffer, first, count);
  if (first < 16 && first + count > 15) m_uCurPC = buffer[15 - first];
}

u32 CICE_M0::GetPC() { return Cmd_ReadReg(REG_PC); }
void CICE_M0::SetPC(u32 value) { Cmd_WriteReg(REG_PC, value); }

void CICE_M0::Cmd_Reset(u32 kind, u32 option) {
  ScopedMutex lock(m_Mutex);
  CICE::Cmd_Reset(kind, option);
  m_bLifted[0] = m_bLifted[1] = false;
}

// --- Halfwords -----------------------------------------------------------------

u32 CICE_M0::ReadHalfword(u32 address, bool hide) {
  const u32 word = Cmd_ReadWord(address & ~3u, hide);
  return (address & 2) != 0 ? word >> 16 : word;
}

void CICE_M0::WriteHalfword(u32 address, u16 value, bool hide, u16* after, u16* before) {
  ScopedMutex lock(m_Mutex);
  const bool upper = (address & 2) != 0;
  u32 a = 0;
  u32 b = 0;
  Cmd_WriteWord(address & ~3u, upper ? u32(value) << 16 : value, hide, &a, &b, upper ? 0x0000FFFF : 0xFFFF0000);
  if (after != nullptr) *after = static_cast<u16>(upper ? a >> 16 : a);
  if (before != nullptr) *before = static_cast<u16>(upper ? b >> 16 : b);
}

// --- Semihosting hook ------------------------------------------------------------

bool CICE_M0::GetSemihostRequest(u32* regs, u32 count) {
  ScopedMutex lock(m_Mutex);
  if (m_bSemihostPending || count < REG_COUNT) return false;
  if ((ReadHalfword(m_uCurPC, true) & 0xFFFF) != SEMIHOST_BKPT) return false;
  const u32 numbers[3] = {0, 1, REG_PC};
  const u32 masks[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  u32 values[3] = {};
  Cmd_RegAccess(MARLIN_ACCESS_REG, 3, numbers, nullptr, masks, nullptr, values, true);
  regs[0] = values[0];
  regs[1] = values[1];
  regs[REG_PC] = values[2];
  marlin_trace("m_uCurPC = %x %x\n", values[2], m_uCurPC);
  if (values[2] != m_uCurPC) ice_throw("ICE: m_uCurPC not correctly set!");
  m_bSemihostPending = true;
  return true;
}

void CICE_M0::DoSemihost(u32* regs, u32 count) {
  if (count >= REG_COUNT) regs[REG_PC] += 2;
}

bool CICE_M0::SetSemihostResult(u32* regs, u32 count) {
  ScopedMutex lock(m_Mutex);
  m_bSemihostPending = false;
  if (count < REG_COUNT) return false;
  m_uCurPC = regs[REG_PC];
  const u32 numbers[3] = {0, 1, REG_PC};
  const u32 values[3] = {regs[0], regs[1], regs[REG_PC]};
  const u32 masks[3] = {0, 0, 0};
  Cmd_RegAccess(MARLIN_ACCESS_REG, 3, numbers, values, masks, nullptr, nullptr, true);
  return true;
}

bool CICE_M0::ServiceSemihost() {
  ScopedMutex lock(m_Mutex);
  if (m_bSemihostPending) return false;
  u32 regs[REG_COUNT] = {};
  if (!GetSemihostRequest(regs, REG_COUNT)) return false;
  {
    ScopedMutex released(m_Mutex, true);
    DoSemihost(regs, REG_COUNT);
  }
  SetSemihostResult(regs, REG_COUNT);
  return true;
}

// --- Breakpoints -------------------------------------------------------------------

void CICE_M0::GetBkptOpcode(u32* opcode, u32* size) {
  if (opcode != nullptr) *opcode = BKPT_OPCODE;
  if (size != nullptr) *size = 2;
}

bool CICE_M0::Cmd_IsBreakPoint(u32 address, u32* kind) {
  ScopedMutex lock(m_Mutex);
  if ((address & 1) != 0) return false;
  return CICE::Cmd_IsBreakPoint(address, kind);
}

bool CICE_M0::Cmd_SetBreakPoint(u32 address, bool flashAllowed) {
  ScopedMutex lock(m_Mutex);
  if ((address & 1) != 0) return false;
  return CICE::Cmd_SetBreakPoint(address, flashAllowed);
}

u32 CICE_M0::Cmd_ClrBreakPoint(u32 address) {
  ScopedMutex lock(m_Mutex);
  if ((address & 1) != 0) return 0;
  return CICE::Cmd_ClrBreakPoint(address);
}

void CICE_M0::Cmd_DumpBreakPoint() {
  ScopedMutex lock(m_Mutex);
  CICE::Cmd_DumpBreakPoint();
  marlin_trace("Dump m_HWBP\n");
  for (size_t i = 0; i < m_HWBP.size(); ++i) marlin_trace("V6M_BP_COMP(%d) = 0x%08x\n", static_cast<int>(i), m_HWBP[i]);
}

void CICE_M0::Cmd_InitBreakPointUnit() {
  ScopedMutex lock(m_Mutex);
  m_uHWBPCount = (Cmd_ReadWord(BP_CTRL, true) >> 4) & 0xF;
  m_HWBP.assign(m_uHWBPCount, 0);
  m_BPMap.clear();
}

bool CICE_M0::Cmd_SetSWBreakPoint(u32 address) {
  ScopedMutex lock(m_Mutex);
  if ((address & 1) != 0) return false;
  u16 after = 0;
  u16 before = 0;
  WriteHalfword(address, BKPT_OPCODE, false, &after, &before);
  if (after == BKPT_OPCODE) {
    m_BPMap[address] = BPEntry{before, 2, BP_SW};
    return true;
  }
  WriteHalfword(address, before, false, nullptr, nullptr);
  return false;
}

void CICE_M0::Cmd_ClrSWBreakPoint(BPMap::iterator entry) {
  ScopedMutex lock(m_Mutex);
  const u32 address = entry->first;
  const u16 saved = static_cast<u16>(entry->second.replace);
  u16 after = 0;
  u16 before = 0;
  WriteHalfword(address, saved, false, &after, &before);
  if (after != saved) ice_throw("ICE: Cmd_ClrSWBreakPoint failed!");
  if (before != BKPT_OPCODE) {
    // The program has overwritten the BKPT: its own value stays in memory.
    ReportBkptOverwritten(address, saved, before);
    WriteHalfword(address, before, false, nullptr, nullptr);
  }
  m_BPMap.erase(entry);
}

int32_t CICE_M0::AllocHWComparator(u32 address) {
  ScopedMutex lock(m_Mutex);
  // The comparators match code-region addresses only; any other address would
  // end up watching a different code address.
  if ((address & 1) != 0 || address >= 0x20000000) return -1;
  const u32 key = address & 0x1FFFFFFC;
  auto used = [](u32 v) { return (v & 0xC0000000) != 0 && (v & 1) != 0; };
  int32_t n = -1;
  for (size_t i = 0; i < m_HWBP.size() && n < 0; ++i) {
    if (used(m_HWBP[i]) && (m_HWBP[i] & 0x1FFFFFFC) == key) n = static_cast<int32_t>(i);
  }
  for (size_t i = 0; i < m_HWBP.size() && n < 0; ++i) {
    if (!used(m_HWBP[i])) {
      n = static_cast<int32_t>(i);
      m_HWBP[i] &= ~0xC0000000u;
    }
  }
  if (n < 0) return -1;
  u32& v = m_HWBP[n];
  v = (v & 0xE0000002) | key | ((address & 2) != 0 ? 0x80000000u : 0x40000000u) | 1;
  return n;
}

u16 CICE_M0::Cmd_ClrHWBreakPoint(u16 index, u32 address) {
  ScopedMutex lock(m_Mutex);
  if (index >= m_HWBP.size() || (m_HWBP[index] & 0x1FFFFFFC) != (address & 0x1FFFFFFC)) {
    ice_throw("ICE: Cmd_ClrHWBreakPoint failed!");
  }
  u32& v = m_HWBP[index];
  v &= (address & 2) != 0 ? ~0x80000000u : ~0x40000000u;
  if (v < 0x40000000) v &= ~1u;
  return index;
}

bool CICE_M0::Cmd_SetHWBreakPoint(u32 address) {
  ScopedMutex lock(m_Mutex);
  const int32_t n = AllocHWComparator(address);
  if (n < 0) return false;
  u32 after = 0;
  u32 before = 0;
  Cmd_WriteWord(BP_COMP0 + 4 * n, m_HWBP[n], false, &after, &before, 0);
  if (after == m_HWBP[n]) {
    m_BPMap[address] = BPEntry{static_cast<u32>(n), 0, BP_HW};
    return true;
  }
  Cmd_WriteWord(BP_COMP0 + 4 * n, before, false, nullptr, nullptr, 0);
  return false;
}

void CICE_M0::Cmd_DelHWBreakPoint(BPMap::iterator entry) {
  ScopedMutex lock(m_Mutex);
  const u16 n = Cmd_ClrHWBreakPoint(static_cast<u16>(entry->second.replace), entry->first);
  u32 after = 0;
  u32 before = 0;
  Cmd_WriteWord(BP_COMP0 + 4 * n, m_HWBP[n], false, &after, &before, 0);
  if (after == m_HWBP[n]) {
    m_BPMap.erase(entry);
    return;
  }
  Cmd_WriteWord(BP_COMP0 + 4 * n, before, false, nullptr, nullptr, 0);
}

// --- Run control ---------------------------------------------------------------------

bool CICE_M0::Cmd_IsHalted(u32* pc) {
  ScopedMutex lock(m_Mutex);
  u32 stopPC = 0;
  if (!CICE::Cmd_IsHalted(&stopPC)) return false;
  RestoreLiftedBreakPoint();
  m_uCurPC = stopPC;
  if (pc != nullptr) *pc = stopPC;
  return true;
}

void CICE_M0::LiftBreakPointAtPC() {
  ScopedMutex lock(m_Mutex);
  const u32 pc = m_uCurPC & ~1u;
  m_uLiftAddr[0] = pc;
  m_uLiftAddr[1] = pc + 2;
  m_bLifted[0] = m_bLifted[1] = false;
  auto it = m_BPMap.find(pc);
  if (it == m_BPMap.end()) return;
  m_uLiftKind[0] = it->second.kind;
  m_bLifted[0] = true;
  Cmd_ClrBreakPoint(pc);
  if (!IsThumb32(ReadHalfword(pc, false) & 0xFFFF)) return;
  auto next = m_BPMap.find(pc + 2);
  if (next == m_BPMap.end()) return;
  m_uLiftKind[1] = next->second.kind;
  m_bLifted[1] = true;
  Cmd_ClrBreakPoint(pc + 2);
}

void CICE_M0::RestoreLiftedBreakPoint() {
  ScopedMutex lock(m_Mutex);
  for (int i = 0; i < 2; ++i) {
    if (!m_bLifted[i]) continue;
    Cmd_SetBreakPoint(m_uLiftAddr[i], m_uLiftKind[i] == BP_FLASH);
    m_bLifted[i] = false;
  }
}

void CICE_M0::Cmd_Step() {
  ScopedMutex lock(m_Mutex);
  LiftBreakPointAtPC();
  CICE::Cmd_Step();
  // The step's reply carries no PC: ask the adapter where the core stopped,
  // so that a run right after the step does not take the old PC's breakpoint
  // for one under the core. The lifted breakpoints stay for Cmd_IsHalted.
  u32 pc = 0;
  if (CICE::Cmd_IsHalted(&pc)) m_uCurPC = pc;
}

u32 CICE_M0::Cmd_Stop() {
  ScopedMutex lock(m_Mutex);
  m_uCurPC = CICE::Cmd_Stop();
  return m_uCurPC;
}

void CICE_M0::Cmd_Run() {
  ScopedMutex lock(m_Mutex);
  const u32 pc = m_uCurPC & ~1u;
  if (m_BPMap.count(pc) != 0) return;
  if (m_BPMap.count(pc + 2) != 0 && IsThumb32(ReadHalfword(pc, false) & 0xFFFF)) {
    Cmd_ClrBreakPoint(pc + 2);
    ice_throwf(256, "ICE: breakpoint on unwanted address(PC=%08x, breakaddr=%08x)!", m_uCurPC, pc + 2);
  }
  CICE::Cmd_Run();
}
