// The cache layer: register and halted-state caches, breakpoint requests and
// the comparator write-on-change.
#include "marlin/ice_m0_cache.h"

#include <cstdio>
#include <set>

#include "marlin/trace.h"

void CICE_M0_Cache::Open(bool showMessage) {
  ScopedMutex lock(m_Mutex);
  if (m_bHidOpen || m_bBulkOpen) return;
  CICE::Open(showMessage);
  m_bBPReleased = false;
  m_bHaltedForRelease = false;
}

void CICE_M0_Cache::Close() {
  ScopedMutex lock(m_Mutex);
  if (!m_bHidOpen && !m_bBulkOpen) return;
  if (m_iBPSyncDepth > 0) {
    // A failed exchange inside a synchronisation: synchronising again from
    // here would rewrite flash from whatever the interrupted one left in it.
    m_bCloseDeferred = true;
    return;
  }
  if (!m_bBPReleased) {
    m_bBPReleased = true;
    // The link is held for the clean-up, which gets a second try: one lost
    // reply must not leave breakpoints in the flash.
    const bool held = m_bKeepLinkOnFailure;
    m_bKeepLinkOnFailure = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        ReleaseBreakPoints();
        break;
      } catch (const CICEException&) {
        // the transport closes all the same
      }
    }
    m_bKeepLinkOnFailure = held;
  }
  CICE::Close();
}

void CICE_M0_Cache::EndSynchronisation() {
  --m_iBPSyncDepth;
  if (!m_bCloseDeferred) return;
  m_bCloseDeferred = false;
  Close();
}

void CICE_M0_Cache::ReleaseBreakPoints() {
  ScopedMutex lock(m_Mutex);
  // A page rewrite erases code the core may be running: a running core is
  // halted for it and let run again after. The run is owed before the stop
  // goes out, since its reply may be lost while the core halts all the same.
  if (HasFlashWork() && IsFlashBreakPointEnabled() && (Cmd_ReadWord(DHCSR_ADDR, true) & DHCSR_S_HALT) == 0) {
    m_bHaltedForRelease = true;
    CICE_M0::Cmd_Stop();
  }
  Cmd_ClrAllBreakPoint();
  Cmd_SyncCachedBreakPoint(nullptr, nullptr);
  if (m_bHaltedForRelease) {
    m_bHaltedForRelease = false;
    CICE::Cmd_Run();
    m_uRegValid = 0;
    m_bHalted = false;
  }
}

bool CICE_M0_Cache::HasFlashWork() const {
  if (!m_FlashSwap.empty()) return true;
  for (const auto& [address, e] : m_BPMap) {
    if (e.kind == BP_FLASH) return true;
  }
  return false;
}

std::string CICE_M0_Cache::LeftInTarget() const {
  std::string text;
  char line[64];
  if (m_bPageLost) {
    std::snprintf(line, sizeof line, "ICE: flash page 0x%08x not restored!", m_uPageLost);
    text = line;
  }
  // A BKPT in memory, or a restore that never reached the flash.
  std::set<u32> held;
  for (const auto& [address, e] : m_BPMap) {
    if (e.kind != BP_HW) held.insert(address);
  }
  for (const auto& [address, value] : m_FlashSwap) held.insert(address);
  if (m_bPageLost) {
    held.erase(held.lower_bound(m_uPageLost), held.lower_bound(m_uPageLost + FLASH_PAGE_SIZE));
  }
  if (held.empty()) return text;
  if (!text.empty()) text += '\n';
  text += "ICE: breakpoints left in memory at";
  const char* sep = " ";
  for (u32 address : held) {
    std::snprintf(line, sizeof line, "%s0x%08x", sep, address);
    text += line;
    sep = ", ";
  }
  return text + "!";
}

// --- Registers -------------------------------------------------------------------

u32 CICE_M0_Cache::Cmd_ReadReg(u32 number) {
  ScopedMutex lock(m_Mutex);
  const u32 v = CICE_M0::Cmd_ReadReg(number);
  if (number < REG_COUNT) {
    m_uRegCache[number] = v;
    m_uRegValid |= 1u << number;
  }
  return v;
}

void CICE_M0_Cache::Cmd_WriteReg(u32 number, u32 value) {
  ScopedMutex lock(m_Mutex);
  CICE_M0::Cmd_WriteReg(number, value);
  m_uRegValid = 0;
}

void CICE_M0_Cache::Cmd_WriteRegs(const u32* buffer, u32 first, u32 count) {
  ScopedMutex lock(m_Mutex);
  CICE_M0::Cmd_WriteRegs(buffer, first, count);
  m_uRegValid = 0;
}

void CICE_M0_Cache::Cmd_ReadRegs(u32* buffer, u32 first, u32 count) {
  ScopedMutex lock(m_Mutex);
  if (count == 0) return;
  u32 valid = 0;
  while (valid < count && first + valid < REG_COUNT && (m_uRegValid & (1u << (first + valid))) != 0) ++valid;
  if (valid == count) {
    for (u32 i = 0; i < count; ++i) buffer[i] = m_uRegCache[first + i];
    return;
  }
  CICE_M0::Cmd_ReadRegs(buffer, first, count);
  for (u32 i = 0; i < count && first + i < REG_COUNT; ++i) {
    m_uRegCache[first + i] = buffer[i];
    m_uRegValid |= 1u << (first + i);
  }
}

bool CICE_M0_Cache::SetSemihostResult(u32* regs, u32 count) {
  ScopedMutex lock(m_Mutex);
  const bool r = CICE_M0::SetSemihostResult(regs, count);
  m_uRegValid = 0;
  return r;
}

// --- Run control -------------------------------------------------------------------

void CICE_M0_Cache::Cmd_Reset(u32 kind, u32 option) {
  ScopedMutex lock(m_Mutex);
  CICE_M0::Cmd_Reset(kind, option);
  m_uRegValid = 0;
  m_bHalted = false;
}

bool CICE_M0_Cache::Cmd_IsHalted(u32* pc) {
  ScopedMutex lock(m_Mutex);
  if (m_bHalted) {
    if (pc != nullptr) *pc = m_uCurPC;
    return true;
  }
  if (!CICE_M0::Cmd_IsHalted(pc)) return false;
  m_bHalted = true;
  m_uRegValid = 0;
  return true;
}

u32 CICE_M0_Cache::Cmd_Stop() {
  ScopedMutex lock(m_Mutex);
  if (m_bHalted) return m_uCurPC;
  CICE_M0::Cmd_Stop();
  m_uRegValid = 0;
  m_bHalted = true;
  return m_uCurPC;
}

void CICE_M0_Cache::Cmd_Run() {
  ScopedMutex lock(m_Mutex);
  if (!Cmd_SyncCachedBreakPoint(nullptr, nullptr)) ice_throw("ICE: failed to set break point!");
  CICE_M0::Cmd_Run();
  m_uRegValid = 0;
  m_bHalted = false;
}

void CICE_M0_Cache::Cmd_Step() {
  ScopedMutex lock(m_Mutex);
  const u32 pc = m_uCurPC & ~1u;
  if (m_BPMap.count(pc) != 0) {
    CICE_M0::Cmd_ClrBreakPoint(pc);
    m_PosSwap.Use(pc);
    if (IsThumb32(ReadHalfword(pc, true) & 0xFFFF) && m_BPMap.count(pc + 2) != 0) {
      CICE_M0::Cmd_ClrBreakPoint(pc + 2);
      m_PosSwap.Use(pc + 2);
    }
  }
  Synchronised([this] {
    Cmd_SyncCachedHWBreakPoint(nullptr);
    return Cmd_SwapFlashBreakPoint(nullptr, nullptr);
  });
  CICE_M0::Cmd_Step();
  m_uRegValid = 0;
  m_bHalted = false;
}

// --- Breakpoint requests -------------------------------------------------------------

bool CICE_M0_Cache::Cmd_IsBreakPoint(u32 address, u32* kind) {
  ScopedMutex lock(m_Mutex);
  if ((address & 1) != 0) return false;
  if (m_BPCache.count(address) == 0) return false;
  if (kind != nullptr) ice_throw("CICE_M0_Cache: Cmd_IsBreakPoint can not return breakpoint type!");
  return true;
}

bool CICE_M0_Cache::Cmd_SetBreakPoint(u32 address, bool flashAllowed) {
  ScopedMutex lock(m_Mutex);
  if ((address & 1) != 0) return false;
  m_PosSwap.Use(address);
  m_BPCache.emplace(address, flashAllowed);
  return true;
}

u32 CICE_M0_Cache::Cmd_ClrBreakPoint(u32 address) {
  ScopedMutex lock(m_Mutex);
  return static_cast<u32>(m_BPCache.erase(address));
}

void CICE_M0_Cache::Cmd_ClrAllBreakPoint() {
  ScopedMutex lock(m_Mutex);
  m_BPCache.clear();
}

void CICE_M0_Cache::Cmd_DumpBreakPoint() {
  ScopedMutex lock(m_Mutex);
  CICE_M0::Cmd_DumpBreakPoint();
  marlin_trace("Dump m_BPCache\n");
  for (const auto& [address, flash] : m_BPCache) {
    marlin_trace("BP address (cache) = 0x%08x enable FlashBP = %d\n", address, flash ? 1 : 0);
  }
}

void CICE_M0_Cache::Cmd_InitBreakPointUnit() {
  ScopedMutex lock(m_Mutex);
  Cmd_ClrAllBreakPoint();
  Cmd_SyncCachedBreakPoint(nullptr, nullptr);
  CICE_M0::Cmd_InitBreakPointUnit();
  m_BPCache.clear();
  m_HWBPSynced.clear();
}

bool CICE_M0_Cache::Cmd_SyncCachedHWBreakPoint(u32* failed) {
  ScopedMutex lock(m_Mutex);
  if (m_HWBP == m_HWBPSynced) return true;
  if (m_HWBP.empty()) {
    m_HWBPSynced.clear();
    return true;
  }
  for (size_t base = 0; base < m_HWBP.size(); base += MARLIN_REGACCESS_MAX) {
    const u32 n = static_cast<u32>(std::min<size_t>(MARLIN_REGACCESS_MAX, m_HWBP.size() - base));
    u32 addresses[MARLIN_REGACCESS_MAX];
    u32 back[MARLIN_REGACCESS_MAX] = {};
    for (u32 i = 0; i < n; ++i) addresses[i] = BP_COMP0 + 4 * static_cast<u32>(base + i);
    marlin_trace("Cmd_SyncCachedHWBreakPoint count = %d\n", static_cast<int>(n));
    Cmd_RegAccess(MARLIN_ACCESS_MEM, static_cast<u8>(n), addresses, &m_HWBP[base], nullptr, back, nullptr, true);
    for (u32 i = n; i-- > 0;) {
      if (back[i] == m_HWBP[base + i]) continue;
      if (failed != nullptr) *failed = m_HWBP[base + i] & 0x1FFFFFFC;
      m_HWBPSynced.clear();
      return false;
    }
  }
  m_HWBPSynced = m_HWBP;
  return true;
}
