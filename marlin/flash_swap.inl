// The commit of pending flash changes: each touched 512-byte page is read once,
// then erased and written back with the changes in it.
#pragma once

#include <cstdio>
#include <cstring>
#include <iterator>

template <class Base>
bool CICE_Family<Base>::Cmd_SwapFlashBreakPoint(u32* unused, u8* rewritten) {
  ScopedMutex lock(this->m_Mutex);
  if (!IsFlashBreakPointEnabled()) return Base::Cmd_SwapFlashBreakPoint(unused, rewritten);
  if (this->m_FlashSwap.empty()) {
    if (rewritten != nullptr) *rewritten = 0;
    return true;
  }
  if (rewritten != nullptr) *rewritten = 1;
  const u32 addr[3] = {REG_UNLOCK_ADDR, SYS_PWRCTL, SYS_AHBCLK};
  const u32 val[3] = {0, 0, 4};
  const u32 mask[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFB};
  u32 old[3] = {};
  this->Cmd_RegAccess(MARLIN_ACCESS_MEM, 3, addr, val, mask, nullptr, old, true);
  const bool clockWasOff = (old[1] & 4) == 0;
  if (clockWasOff) EnableFlashClock(true);
  u8 saved[32];
  this->Cmd_ReadMemory(FMC_CTL, saved, sizeof saved, false);

  // Puts the controller, the clock gate and the clock back as they were.
  auto restore = [&] {
    u8 ctl[16];
    std::memcpy(ctl, saved, sizeof ctl);
    ctl[0] &= static_cast<u8>(~0xC0);
    this->Cmd_WriteMemory(FMC_CTL, ctl, sizeof ctl, false);
    this->Cmd_WriteMemory(FMC_CTL2, saved + 0x1C, 4, false);
    if ((old[2] & 4) == 0) this->Cmd_WriteWord(SYS_AHBCLK, old[2], false, nullptr, nullptr, 0);
    if (clockWasOff) EnableFlashClock(false);
    if (old[0] != 0) UnlockRegisters();
  };

  const u32 offset = (get_u32(saved) & FMC_CTL_BOOT_LDROM) != 0 ? ISP_LDROM_BASE : 0;
  u8 page[FLASH_PAGE_SIZE];
  u32 current = 0;
  bool havePage = false;
  bool erased = false;  // the current page may be erased and is not yet written back
  u32 done = 0;         // pages below this address are written back
  auto writeBack = [&](bool inLoop) {
    if (inLoop && TracePageRewrite()) {
      marlin_trace("Erase write flash: %x %d\n", current + offset, static_cast<int>(FLASH_PAGE_SIZE));
    }
    erased = true;
    this->Cmd_EraseFlash(current + offset, FLASH_PAGE_SIZE);
    this->Cmd_WriteFlashMemory(current + offset, page, FLASH_PAGE_SIZE);
    erased = false;
    done = current + FLASH_PAGE_SIZE;
  };
  // A failed exchange leaves the link open until the pages are safe.
  const bool held = this->m_bKeepLinkOnFailure;
  this->m_bKeepLinkOnFailure = true;
  try {
    this->Cmd_SetFlashMode(0);
    for (const auto& [address, value] : this->m_FlashSwap) {
      marlin_trace("Flash swap: %08x %04x\n", address, value);
      const u32 p = address & ~(FLASH_PAGE_SIZE - 1);
      if (!havePage || p != current) {
        if (havePage) writeBack(true);
        this->Cmd_ReadMemory(p, page, FLASH_PAGE_SIZE, false);
        current = p;
        havePage = true;
      }
      page[address - p] = static_cast<u8>(value);
      page[address - p + 1] = static_cast<u8>(value >> 8);
    }
    if (havePage) writeBack(false);
    this->m_bKeepLinkOnFailure = held;
    this->Cmd_SetFlashMode(3);
  } catch (const CICEException&) {
    // A page that may have been erased gets the whole image read before its
    // erase, never what the flash holds now; the link stays open for it.
    bool restored = !erased;
    for (int attempt = 0; attempt < 2 && !restored; ++attempt) {
      try {
        this->Cmd_SetFlashMode(0);
        this->Cmd_EraseFlash(current + offset, FLASH_PAGE_SIZE);
        this->Cmd_WriteFlashMemory(current + offset, page, FLASH_PAGE_SIZE);
        restored = true;
      } catch (const CICEException&) {
      }
    }
    if (restored && erased) done = current + FLASH_PAGE_SIZE;
    // The changes of the pages written stay made; the others stay pending for
    // the next commit.
    for (auto it = this->m_FlashSwap.begin(); it != this->m_FlashSwap.end();) {
      it = it->first < done ? this->m_FlashSwap.erase(it) : std::next(it);
    }
    this->m_bKeepLinkOnFailure = held;
    if (!restored) {
      // Nothing more can reach the adapter: the page stays as the failure left it.
      char text[96];
      std::snprintf(text, sizeof text, "ICE: flash page 0x%08x not restored!", current);
      marlin_trace_error("%s\n", text);
      this->m_bPageLost = true;
      this->m_uPageLost = current;
      this->CICE::Close();
      ice_throw(text);
    }
    try {
      this->Cmd_SetFlashMode(3);
      restore();
    } catch (const CICEException&) {
    }
    throw;
  }
  for (const auto& [address, value] : this->m_FlashSwap) {
    marlin_trace("read: %08x %04x\n", address, this->ReadHalfword(address, false) & 0xFFFF);
  }
  restore();
  this->m_FlashSwap.clear();
  return true;
}
