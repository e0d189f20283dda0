// The cache layer: registers read while halted, the halted state, the
// debugger's breakpoint requests (applied just before the core runs) and the
// comparator values as last written.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "marlin/ice_m0.h"
#include "marlin/pos_swap.h"

inline constexpr u32 FLASH_PAGE_SIZE = 512;
inline constexpr u32 DHCSR_ADDR = 0xE000EDF0;
inline constexpr u32 DHCSR_S_HALT = 1u << 17;

class CICE_M0_Cache : public CICE_M0 {
 public:
  CICE_M0_Cache() = default;
  ~CICE_M0_Cache() override = default;

  void Open(bool showMessage) override;
  void Close() override;
  u32 Cmd_ReadReg(u32 number) override;
  void Cmd_WriteReg(u32 number, u32 value) override;
  void Cmd_ReadRegs(u32* buffer, u32 first, u32 count) override;
  void Cmd_WriteRegs(const u32* buffer, u32 first, u32 count) override;
  void Cmd_Reset(u32 kind, u32 option) override;
  bool Cmd_IsHalted(u32* pc) override;
  void Cmd_Step() override;
  u32 Cmd_Stop() override;
  void Cmd_Run() override;
  bool Cmd_IsBreakPoint(u32 address, u32* kind) override;
  bool Cmd_SetBreakPoint(u32 address, bool flashAllowed) override;
  u32 Cmd_ClrBreakPoint(u32 address) override;
  void Cmd_ClrAllBreakPoint() override;
  void Cmd_DumpBreakPoint() override;
  void Cmd_InitBreakPointUnit() override;
  bool Cmd_SetHWBreakPoint(u32 address) override;
  void Cmd_DelHWBreakPoint(BPMap::iterator entry) override;
  bool Cmd_SetFlashBreakPoint(u32 address) override;
  void Cmd_ClrFlashBreakPoint(BPMap::iterator entry) override;
  bool SetSemihostResult(u32* regs, u32 count) override;

  virtual bool Cmd_SyncCachedBreakPoint(u32* failed, u8* rewritten);
  virtual bool HasFlashBreakPoint() { return false; }
  virtual bool IsFlashBreakPointEnabled() { return HasFlashBreakPoint(); }
  virtual bool Cmd_SyncCachedHWBreakPoint(u32* failed);
  virtual bool Cmd_SwapFlashBreakPoint(u32* unused, u8* rewritten);

  // Take every breakpoint out of the target and forget the requests.
  void ReleaseBreakPoints();
  // Flash breakpoints are in the flash, or flash changes are pending.
  bool HasFlashWork() const;
  // What the target still holds of the breakpoints: a line naming the flash
  // page a failed rewrite left erased, and one naming every address that may
  // still hold a BKPT; empty when the breakpoints are all out.
  std::string LeftInTarget() const;

  // For tests and diagnostics.
  const std::map<u32, bool>& Requests() const { return m_BPCache; }
  const std::map<u32, u16>& PendingFlash() const { return m_FlashSwap; }
  PosSwap<u32>& Ranking() { return m_PosSwap; }

 protected:
  std::map<u32, bool> m_BPCache;
  std::map<u32, u16> m_FlashSwap;
  std::vector<u32> m_HWBPSynced;
  PosSwap<u32> m_PosSwap;
  u32 m_uRegValid = 0;
  bool m_bHalted = false;
  bool m_bBPReleased = false;
  u32 m_uRegCache[REG_COUNT] = {};
  // Depth of breakpoint synchronisations in progress. A close asked for from
  // inside one (a failed exchange) waits until the outermost one has ended, so
  // that the clean-up never runs inside an interrupted synchronisation.
  int m_iBPSyncDepth = 0;
  bool m_bCloseDeferred = false;
  // The clean-up halted the running core for a page rewrite and owes it a run.
  bool m_bHaltedForRelease = false;
  // A page rewrite that could not put the page back, and the page.
  bool m_bPageLost = false;
  u32 m_uPageLost = 0;

  // Runs `work` as a synchronisation, then the close it may have deferred.
  template <class Work>
  auto Synchronised(Work work) -> decltype(work()) {
    if (m_iBPSyncDepth > 0) return work();
    ++m_iBPSyncDepth;
    try {
      auto result = work();
      EndSynchronisation();
      return result;
    } catch (const CICEException&) {
      EndSynchronisation();
      throw;
    }
  }
  void EndSynchronisation();

 private:
  bool SyncRequests(u32* failed, u8* rewritten);
};
