// The partner's chip families over the cache layer: family number, register
// unlock, boot selection (APROM or LDROM) with a reset that honours it, reset
// and run through the chip's own reset register, flash breakpoints by page
// rewrite, and word-by-word ISP flash access.
#pragma once

#include <cstdlib>
#include <string>

#include "marlin/chip_tables.h"
#include "marlin/ice_m0_cache.h"
#include "marlin/trace.h"
#include "platform/clock.h"

// Chip registers.
inline constexpr u32 SYS_PID = 0x50000000;
inline constexpr u32 SYS_RSTSRC = 0x50000004;
inline constexpr u32 SYS_IPRST = 0x50000008;
inline constexpr u32 SYS_PWRCTL = 0x50000200;
inline constexpr u32 SYS_AHBCLK = 0x50000204;
inline constexpr u32 FMC_CTL = 0x5000C000;
inline constexpr u32 FMC_ADDR = 0x5000C004;
inline constexpr u32 FMC_DATA = 0x5000C008;
inline constexpr u32 FMC_CMD = 0x5000C00C;
inline constexpr u32 FMC_TRIG = 0x5000C010;
inline constexpr u32 FMC_CTL2 = 0x5000C01C;
inline constexpr u32 FMC_CTL_BOOT_LDROM = 2;
inline constexpr u32 ISP_CMD_READ = 0x00;
inline constexpr u32 ISP_CMD_DEVICE_ID = 0x0C;

// What both families share; `Base` is the cache layer.
template <class Base>
class CICE_Family : public Base {
 public:
  void Cmd_Reset(u32 kind, u32 option) override {
    ScopedMutex lock(this->m_Mutex);
    if (kind == 4 || kind == 5 || option == 3 || option == 4) {
      Base::Cmd_Reset(kind, option);
      return;
    }
    const std::string select = this->GetParam("FlashSelect");
    Base::Cmd_Reset(kind, option);
    EnableFlashClock(true);
    if (select == "APROM") {
      BootFromAPROM();
    } else if (select == "LDROM") {
      BootFromLDROM();
    } else {
      return;
    }
    if (kind == 1) kind = 2;
    Base::Cmd_Reset(kind, option);
  }

  void Cmd_ResetAndRun() override {
    ScopedMutex lock(this->m_Mutex);
    // The chip's own reset skips the reset clean-up, so the breakpoints leave
    // the target first: the program must not run into them, nor find stale
    // instructions written over its RAM later.
    try {
      this->ReleaseBreakPoints();
    } catch (const CICEException&) {
      // reset all the same
    }
    UnlockRegisters();
    const u32 v = this->Cmd_ReadWord(SYS_RSTSRC, false);
    this->Cmd_WriteWord(SYS_RSTSRC, v, false, nullptr, nullptr, 0);
    try {
      this->Cmd_WriteWord(SYS_IPRST, 1, false, nullptr, nullptr, 0);
    } catch (const CICEException&) {
      // the chip may drop the link while it resets
    }
  }

  bool HasFlashBreakPoint() override { return true; }

  bool IsFlashBreakPointEnabled() override {
    const std::string& v = this->GetParam("EnableFlashBreakpoint");
    if (v.empty()) return true;
    return std::strtol(v.c_str(), nullptr, 10) != 0;
  }

  bool Cmd_SwapFlashBreakPoint(u32* unused, u8* rewritten) override;

  virtual bool CheckFlashDevice() = 0;
  virtual void GetFlashInfo(u32* base, u32* size) = 0;
  virtual bool TestRamWrite() = 0;
  virtual void MassErase() = 0;

  virtual void EnableFlashClock(bool on) {
    ScopedMutex lock(this->m_Mutex);
    const u32 addr[4] = {REG_UNLOCK_ADDR, REG_UNLOCK_ADDR, REG_UNLOCK_ADDR, SYS_PWRCTL};
    const u32 val[4] = {MARLIN_UNLOCK_SEQ[0], MARLIN_UNLOCK_SEQ[1], MARLIN_UNLOCK_SEQ[2], on ? 4u : 0u};
    const u32 mask[4] = {0, 0, 0, 0xFFFFFFFB};
    this->Cmd_RegAccess(MARLIN_ACCESS_MEM, 4, addr, val, mask, nullptr, nullptr, true);
    platform::sleep_ms(20);
  }

  virtual void UnlockRegisters() {
    ScopedMutex lock(this->m_Mutex);
    const u32 addr[3] = {REG_UNLOCK_ADDR, REG_UNLOCK_ADDR, REG_UNLOCK_ADDR};
    const u32 mask[3] = {0, 0, 0};
    this->Cmd_RegAccess(MARLIN_ACCESS_MEM, 3, addr, MARLIN_UNLOCK_SEQ, mask, nullptr, nullptr, true);
  }

  virtual void BootFromLDROM() { SetBootBit(true); }
  virtual void BootFromAPROM() { SetBootBit(false); }

  // The trace line a rewrite inside the commit loop adds (VC7xx only).
  virtual bool TracePageRewrite() const { return false; }

 private:
  void SetBootBit(bool ldrom) {
    ScopedMutex lock(this->m_Mutex);
    UnlockRegisters();
    u32 ctl = this->Cmd_ReadWord(FMC_CTL, false);
    ctl = ldrom ? ctl | FMC_CTL_BOOT_LDROM : ctl & ~FMC_CTL_BOOT_LDROM;
    this->Cmd_WriteWord(FMC_CTL, ctl, false, nullptr, nullptr, 0);
  }
};

// ISP flash access for the span of one operation: constructing it turns ISP
// mode on, destroying it turns ISP mode off.
template <class Family>
class CFlash_ISP {
 public:
  explicit CFlash_ISP(Family* ice) : m_pIce(ice) {
    m_pIce->UnlockRegisters();
    m_pIce->EnableFlashClock(true);
    const u32 addr[2] = {FMC_CTL, FMC_CTL2};
    const u32 val[2] = {0x31, 1};
    const u32 mask[2] = {0xFFFFFFCE, 0xFFFFFFFE};
    u32 after[2] = {};
    m_pIce->Cmd_RegAccess(MARLIN_ACCESS_MEM, 2, addr, val, mask, after, nullptr, true);
    if ((after[0] & 1) == 0) ice_throw("Can not enable flash operator.");
  }

  virtual ~CFlash_ISP() {
    try {
      m_pIce->UnlockRegisters();
      WaitCommand();
      const u32 addr[2] = {FMC_CTL, FMC_CTL2};
      const u32 val[2] = {0xFFFFFFFE, 0xFFFFFFFE};
      const u32 mask[2] = {0xFFFFFFFE, 0xFFFFFFFE};
      m_pIce->Cmd_RegAccess(MARLIN_ACCESS_MEM, 2, addr, val, mask, nullptr, nullptr, true);
    } catch (const CICEException&) {
      // ISP off is best effort
    }
  }

  CFlash_ISP(const CFlash_ISP&) = delete;
  CFlash_ISP& operator=(const CFlash_ISP&) = delete;

  void WaitCommand() {
    const u32 start = platform::tick_ms();
    for (;;) {
      if ((m_pIce->Cmd_ReadWord(FMC_TRIG, false) & 1) == 0) return;
      if (platform::tick_ms() - start > 8000) ice_throw("Can not wait flash command.");
    }
  }

  void ExecuteCommand(u32 command, u32 address, const u32* data, u32* out) {
    WaitCommand();
    const u32 addr[4] = {FMC_CMD, FMC_ADDR, data != nullptr ? FMC_DATA : FMC_TRIG, FMC_TRIG};
    const u32 val[4] = {command, address, data != nullptr ? *data : 1u, 1};
    const u32 mask[4] = {0, 0, 0, 0};
    m_pIce->Cmd_RegAccess(MARLIN_ACCESS_MEM, data != nullptr ? 4 : 3, addr, val, mask, nullptr, nullptr, false);
    // The result is read once the command has finished, never while it runs.
    WaitCommand();
    const u32 raddr[2] = {FMC_CTL, FMC_DATA};
    const u32 rmask[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    u32 before[2] = {};
    m_pIce->Cmd_RegAccess(MARLIN_ACCESS_MEM, out != nullptr ? 2 : 1, raddr, nullptr, rmask, nullptr, before, true);
    if (out != nullptr) *out = before[1];
    marlin_trace("%x\n", before[0]);
    if ((before[0] & 0x40) != 0) {
      m_pIce->Cmd_WriteWord(FMC_CTL, before[0], false, nullptr, nullptr, 0);
      ice_throw("Can not execute flash command.");
    }
  }

 private:
  Family* m_pIce;
};

template <class Base>
class CICE_RB3x;
template <class Base>
class CICE_VC7xx;
template <class F>
using CFlash_RB3x = CFlash_ISP<F>;
template <class F>
using CFlash_VC7xx = CFlash_ISP<F>;

template <class Base>
class CICE_RB3x : public CICE_Family<Base> {
 public:
  u32 GetFamilyId() override { return 3; }

  bool CheckFlashDevice() override {
    u32 id = 0;
    {
      CFlash_RB3x<CICE_RB3x> isp(this);
      isp.ExecuteCommand(ISP_CMD_DEVICE_ID, 0, nullptr, &id);
    }
    u32 rec[RB3X_ROW_WORDS];
    return FindRB3xDevice(id, rec) != nullptr;
  }

  void GetFlashInfo(u32* base, u32* size) override {
    const std::string select = this->GetParam("FlashSelect");
    u32 rec[RB3X_ROW_WORDS];
    {
      CFlash_RB3x<CICE_RB3x> isp(this);
      u32 id = 0;
      isp.ExecuteCommand(ISP_CMD_DEVICE_ID, 0, nullptr, &id);
      marlin_trace("id = %x\n", id);
      if (FindRB3xDevice(id, rec) == nullptr) ice_throw("Unknown flash Device ID!");
      marlin_trace("size = %x, data = %x\n", rec[1], rec[2]);
    }
    FillFlashInfo(select, rec[7], rec[11], base, size);
  }

  bool TestRamWrite() override {
    bool reset = false;
    if (!this->Cmd_CheckConnect()) {
      try {
        this->Cmd_Reset(1, 2);
      } catch (const CICEException&) {
      }
      reset = true;
    }
    if (!this->Cmd_CheckConnect()) return false;
    if (reset) return true;
    return RamWriteTest(*this);
  }

  void MassErase() override {
    try { this->Cmd_Reset(4, 0); } catch (const CICEException&) {}
    try { this->Cmd_EraseFlashChip(); } catch (const CICEException&) {}
    try { this->Cmd_Reset(0, 0); } catch (const CICEException&) {}
  }

  static void FillFlashInfo(const std::string& select, u32 aprBase, u32 aprSize, u32* base, u32* size) {
    if (select == "APROM") {
      if (base != nullptr) *base = aprBase;
      if (size != nullptr) *size = aprSize;
    } else if (select == "LDROM") {
      if (base != nullptr) *base = 0;
      if (size != nullptr) *size = ISP_LDROM_SIZE;
    } else {
      ice_throw("GetFlashInfo: please set param \"FlashSelect\".");
    }
  }

  template <class F>
  static bool RamWriteTest(F& ice) {
    try {
      u32 pattern = 0x5AA55AA5;
      u32 after = 0;
      u32 before = 0;
      ice.Cmd_WriteWord(0x20000000, pattern, false, &after, &before, 0);
      if (after == before) {
        pattern = 0x5AA55AA6;
        ice.Cmd_WriteWord(0x20000000, pattern, false, &after, &before, 0);
      }
      ice.Cmd_WriteWord(0x20000000, before, false, nullptr, nullptr, 0);
      return after != pattern;
    } catch (const CICEException&) {
      return true;
    }
  }
};

template <class Base>
class CICE_VC7xx : public CICE_Family<Base> {
 public:
  u32 GetFamilyId() override { return 1; }

  bool CheckFlashDevice() override {
    u32 id = 0;
    u32 sysId = 0;
    {
      CFlash_VC7xx<CICE_VC7xx> isp(this);
      isp.ExecuteCommand(ISP_CMD_DEVICE_ID, 0, nullptr, &id);
      sysId = this->Cmd_ReadWord(SYS_PID, false);
    }
    u32 rec[VC7XX_ROW_WORDS];
    return FindVC7xxDevice(sysId, id, 0, 0, rec) != nullptr;
  }

  void GetFlashInfo(u32* base, u32* size) override {
    const std::string select = this->GetParam("FlashSelect");
    u32 rec[VC7XX_ROW_WORDS];
    {
      CFlash_VC7xx<CICE_VC7xx> isp(this);
      u32 id = 0;
      u32 cfg0 = 0;
      u32 cfg1 = 0;
      isp.ExecuteCommand(ISP_CMD_DEVICE_ID, 0, nullptr, &id);
      const u32 sysId = this->Cmd_ReadWord(SYS_PID, false);
      isp.ExecuteCommand(ISP_CMD_READ, ISP_CONFIG_BASE + 1, nullptr, &cfg0);
      isp.ExecuteCommand(ISP_CMD_READ, ISP_CONFIG_BASE + 4, nullptr, &cfg1);
      marlin_trace("id = %x %x %x\n", id, cfg0, cfg1);
      if (FindVC7xxDevice(sysId, id, 0xFF, cfg1, rec) == nullptr) ice_throw("Unknown flash Device ID!");
      marlin_trace("size = %x, data = %x\n", rec[0], rec[1]);
    }
    CICE_RB3x<Base>::FillFlashInfo(select, rec[6], rec[10], base, size);
  }

  bool TestRamWrite() override {
    if (!this->Cmd_CheckConnect()) return false;
    return CICE_RB3x<Base>::RamWriteTest(*this);
  }

  void MassErase() override {
    try { this->Cmd_Reset(4, 0); } catch (const CICEException&) {}
    try { this->Cmd_EraseFlashChip(); } catch (const CICEException&) {}
  }

  bool TracePageRewrite() const override { return true; }
};

#include "marlin/flash_swap.inl"
