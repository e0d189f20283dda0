// The private peripheral bus: System Control Space (SCB and debug control
// block), FPB/BPU, DWT and the ROM table, for ARMv7-M (Cortex-M3) and ARMv6-M
// (Cortex-M0).
#include "scs_regs.h"
#include "target_impl.h"

namespace sim {
namespace {

// CoreSight identification block at offset 0xFD0..0xFFC of a 4 KB component.
bool component_id(uint32_t offset, uint32_t partno, uint32_t cls, uint32_t& value) {
  switch (offset) {
    case 0xFD0: value = 0x04; return true;                              // PIDR4: 4 KB, JEP106 cont. 4
    case 0xFE0: value = partno & 0xFF; return true;                     // PIDR0
    case 0xFE4: value = 0xB0 | ((partno >> 8) & 0xF); return true;      // PIDR1: JEP106 id ARM (0x3B)
    case 0xFE8: value = 0x0B; return true;                              // PIDR2
    case 0xFEC: value = 0; return true;                                 // PIDR3
    case 0xFF0: value = 0x0D; return true;                              // CIDR0..3
    case 0xFF4: value = cls << 4; return true;
    case 0xFF8: value = 0x05; return true;
    case 0xFFC: value = 0xB1; return true;
    default:
      if (offset >= 0xFD4 && offset <= 0xFDC) { value = 0; return true; }
      return false;
  }
}

bool dwt_address_hit(const Dwt& c, uint32_t addr, uint32_t size) {
  uint32_t ignore = c.mask >= 32 ? 0xFFFFFFFFu : (1u << c.mask) - 1;
  for (uint32_t i = 0; i < size; ++i) {
    if (((addr + i) & ~ignore) == (c.comp & ~ignore)) return true;
  }
  return false;
}

}  // namespace

void Target::Impl::reset_debug_blocks() {
  fp_enable = false;
  fp_remap = 0;
  fp_comp = {};
  dwt_ctrl = 0;
  dwt_cyccnt = 0;
  dwt = {};
  demcr = 0;
  dfsr = 0;
  dhcsr_ctrl = 0;
  update_mem_hook();
}

bool Target::Impl::fpb_match(uint32_t pc) const {
  if (!fp_enable || pc >= 0x20000000) return false;
  for (int i = 0; i < fp_code_count(); ++i) {
    uint32_t c = fp_comp[i];
    if (!(c & 1u) || (c & 0x1FFFFFFC) != (pc & 0x1FFFFFFC)) continue;
    uint32_t replace = c >> 30;  // 1: lower halfword, 2: upper, 3: both (0: remap, no breakpoint)
    if ((pc & 2) ? (replace & 2) : (replace & 1)) return true;
  }
  return false;
}

bool Target::Impl::dwt_pc_match(uint32_t pc) {
  if (!(demcr & regs::kDemcrTrcEna)) return false;
  bool hit = false;
  for (int i = 0; i < dwt_count(); ++i) {
    if ((dwt[i].function & 0xF) == 4 && dwt_address_hit(dwt[i], pc, 1)) {
      dwt[i].function |= regs::kDwtFuncMatched;
      hit = true;
    }
  }
  return hit;
}

uint32_t Target::Impl::dwt_match(uint32_t addr, uint32_t size, bool write) {
  if (!(demcr & regs::kDemcrTrcEna)) return 0;
  uint32_t bits = 0;
  for (int i = 0; i < dwt_count(); ++i) {
    uint32_t f = dwt[i].function & 0xF;
    bool wanted = f == 7 || (f == 5 && !write) || (f == 6 && write);
    if (wanted && dwt_address_hit(dwt[i], addr, size)) {
      dwt[i].function |= regs::kDwtFuncMatched;
      bits |= regs::kDfsrDwtTrap;
    }
  }
  return bits;
}

bool Target::Impl::ppb_read(uint32_t addr, uint32_t& value) {
  const bool m3 = core == CoreKind::M3;
  value = 0;
  // Debug control block.
  switch (addr) {
    case regs::kDhcsr:
      value = dhcsr_ctrl | regs::kSRegRdy | (halted ? regs::kSHalt : 0) | (lockup ? regs::kSLockup : 0) |
              (retire_st ? regs::kSRetireSt : 0) | (reset_st || reset_line ? regs::kSResetSt : 0);
      retire_st = false;  // both sticky status bits clear on read
      reset_st = false;
      return true;
    case regs::kDcrsr: return true;  // write-only
    case regs::kDcrdr: value = dcrdr; return true;
    case regs::kDemcr: value = demcr; return true;
    case regs::kCpuid: value = cpuid(core); return true;
    case regs::kIcsr: value = ipsr(); return true;  // VECTACTIVE
    case regs::kVtor: value = m3 ? vtor : 0; return true;
    case regs::kAircr: value = 0xFA050000 | (m3 ? aircr & 0x700 : 0); return true;
    case 0xE000ED10: value = scr; return true;
    case regs::kCcr: value = m3 ? ccr : 0x208; return true;  // ARMv6-M: STKALIGN, UNALIGN_TRP fixed
    case 0xE000ED18: value = m3 ? shpr[0] : 0; return true;
    case 0xE000ED1C: value = shpr[1]; return true;
    case 0xE000ED20: value = shpr[2]; return true;
    case regs::kShcsr: value = m3 ? shcsr_value() : 0; return true;
    case regs::kMmfar: value = m3 ? mmfar : 0; return true;
    case regs::kBfar: value = m3 ? bfar : 0; return true;
    case regs::kCfsr: value = m3 ? cfsr : 0; return true;
    case regs::kHfsr: value = m3 ? hfsr : 0; return true;
    case regs::kDfsr: value = dfsr; return true;
    case regs::kIctr: value = 0; return m3;
    case regs::kActlr: value = 0; return m3;
    default: break;
  }
  // FPB / BPU.
  if (addr >= regs::kFpbBase && addr < regs::kFpbBase + 0x1000) {
    uint32_t off = addr - regs::kFpbBase;
    int total = fp_code_count() + fp_lit_count();
    if (addr == regs::kFpCtrl) {
      // NUM_CODE is split: bits 7:4 low, bits 14:12 high (here always zero).
      value = (fp_lit_count() << 8) | ((fp_code_count() & 0xF) << 4) | (fp_enable ? 1u : 0u);
      return true;
    }
    if (addr == regs::kFpRemap) { value = m3 ? fp_remap : 0; return true; }
    if (off >= 8 && off < 8 + 4u * total) { value = fp_comp[(off - 8) / 4]; return true; }
    if (component_id(off, m3 ? 0x003 : 0x00B, 0xE, value)) return true;
    return true;  // reserved: reads as zero
  }
  // DWT.
  if (addr >= regs::kDwtBase && addr < regs::kDwtBase + 0x1000) {
    uint32_t off = addr - regs::kDwtBase;
    if (addr == regs::kDwtCtrl) {
      value = (static_cast<uint32_t>(dwt_count()) << 28) | (m3 ? dwt_ctrl : 0);
      return true;
    }
    if (addr == regs::kDwtCyccnt) { value = m3 ? dwt_cyccnt : 0; return true; }
    if (addr == regs::kDwtPcsr) {
      uint32_t pc = 0;
      uc_reg_read(uc, UC_ARM_REG_PC, &pc);
      value = halted ? 0xFFFFFFFF : pc;
      return true;
    }
    if (off >= 0x20 && off < 0x20 + 16u * dwt_count()) {
      Dwt& c = dwt[(off - 0x20) / 16];
      switch (off & 0xF) {
        case 0x0: value = c.comp; break;
        case 0x4: value = c.mask; break;
        case 0x8:
          value = c.function;
          c.function &= ~regs::kDwtFuncMatched;  // MATCHED clears on read
          break;
        default: break;
      }
      return true;
    }
    if (component_id(off, m3 ? 0x002 : 0x00A, 0xE, value)) return true;
    return true;
  }
  // SCS identification, ROM table.
  if (addr >= regs::kScsBase && addr < regs::kScsBase + 0x1000) {
    if (component_id(addr - regs::kScsBase, m3 ? 0x000 : 0x008, 0xE, value)) return true;
    return true;  // NVIC, SysTick and the rest: plain storage
  }
  if (addr >= regs::kRomTable && addr < regs::kRomTable + 0x1000) {
    uint32_t off = addr - regs::kRomTable;
    // Entries: offsets of the components from the table, present bit set
    // (the Cortex-M3's ETM entry says not present: these chips have none).
    static constexpr uint32_t kM3Entries[] = {0xFFF0F003, 0xFFF02003, 0xFFF03003, 0xFFF01003,
                                              0xFFF41003, 0xFFF42002, 0};
    static constexpr uint32_t kM0Entries[] = {0xFFF0F003, 0xFFF02003, 0xFFF03003, 0};
    if (off < 0x20) {
      uint32_t i = off / 4;
      if (m3 && i < std::size(kM3Entries)) value = kM3Entries[i];
      if (!m3 && i < std::size(kM0Entries)) value = kM0Entries[i];
      return true;
    }
    if (off == 0xFCC) { value = 1; return true; }  // MEMTYPE: system memory on the bus
    // Cortex-M3 ROM table 0x4C3; Cortex-M0 r0p0's is 0x471.
    if (component_id(off, m3 ? 0x4C3 : 0x471, 0x1, value)) return true;
    return true;
  }
  // The Cortex-M3's ITM (part 0x001) and TPIU (0x923, a CoreSight component):
  // identified, their trace registers read as zero. The Cortex-M0 has neither.
  if (addr >= regs::kItmBase && addr < regs::kItmBase + 0x1000) {
    if (m3) component_id(addr - regs::kItmBase, 0x001, 0xE, value);
    return true;
  }
  if (addr >= regs::kTpiuBase && addr < regs::kTpiuBase + 0x1000) {
    if (m3) component_id(addr - regs::kTpiuBase, 0x923, 0x9, value);
    return true;
  }
  return false;
}

bool Target::Impl::ppb_write(uint32_t addr, uint32_t value) {
  const bool m3 = core == CoreKind::M3;
  switch (addr) {
    case regs::kDhcsr: {
      if ((value & 0xFFFF0000) != regs::kDhcsrKey) return true;  // no key: ignored
      uint32_t ctrl_mask = regs::kCDebugEn | regs::kCHalt | regs::kCStep | regs::kCMaskInts |
                           (m3 ? regs::kCSnapStall : 0);
      uint32_t ctrl = (value & regs::kCDebugEn) ? value & ctrl_mask : 0;
      if (faults.never_halt) ctrl &= ~regs::kCHalt;
      bool was_halted = halted;
      dhcsr_ctrl = ctrl;
      if (was_halted && !(ctrl & regs::kCHalt)) {
        resume();
      } else if (!was_halted && (ctrl & regs::kCHalt)) {
        enter_halt(regs::kDfsrHalted);
      }
      return true;
    }
    case regs::kDcrsr: {
      uint32_t sel = value & (m3 ? 0x7Fu : 0x1Fu);
      if (value & regs::kDcrsrRegWnR) {
        core_reg_write(sel, dcrdr);
      } else {
        bool ok = false;
        uint32_t v = core_reg_read(sel, ok);
        if (ok) dcrdr = v;
      }
      return true;
    }
    case regs::kDcrdr: dcrdr = value; return true;
    case regs::kDemcr:
      demcr = value & (m3 ? regs::kDemcrV7Mask : regs::kDemcrV6Mask);
      update_mem_hook();
      return true;
    case regs::kVtor:
      if (m3) vtor = value & 0x3FFFFF80;
      return true;
    case regs::kAircr: {
      if ((value & 0xFFFF0000) != regs::kAircrVectKey) return true;
      if (m3) aircr = value & 0x700;
      if (m3 && (value & regs::kAircrVectClrActive)) clear_active();
      if (value & regs::kAircrSysResetReq) {
        core_reset(true);
      } else if (m3 && (value & regs::kAircrVectReset)) {  // ARMv6-M has no VECTRESET
        core_reset(false);
      }
      return true;
    }
    case 0xE000ED10: scr = value & 0x16; return true;
    case regs::kCcr: if (m3) ccr = value & 0x31B; return true;
    case 0xE000ED18: if (m3) shpr[0] = value; return true;
    case 0xE000ED1C: shpr[1] = value; return true;
    case 0xE000ED20: shpr[2] = value; return true;
    case regs::kShcsr: if (m3) shcsr = value & 0x0007F000; return true;  // active bits: the core's own
    case regs::kMmfar: if (m3) mmfar = value; return true;
    case regs::kBfar: if (m3) bfar = value; return true;
    case regs::kCfsr: cfsr &= ~value; return true;  // fault status: write one to clear
    case regs::kHfsr: hfsr &= ~value; return true;
    case regs::kDfsr: dfsr &= ~value; return true;
    case regs::kCpuid: return true;
    default: break;
  }
  if (addr >= regs::kFpbBase && addr < regs::kFpbBase + 0x1000) {
    uint32_t off = addr - regs::kFpbBase;
    int total = fp_code_count() + fp_lit_count();
    if (addr == regs::kFpCtrl) {
      if (value & regs::kFpCtrlKey) fp_enable = value & regs::kFpCtrlEnable;
    } else if (addr == regs::kFpRemap) {
      if (m3) fp_remap = value & 0x1FFFFFE0;
    } else if (off >= 8 && off < 8 + 4u * total) {
      fp_comp[(off - 8) / 4] = value & 0xDFFFFFFD;
    }
    return true;
  }
  if (addr >= regs::kDwtBase && addr < regs::kDwtBase + 0x1000) {
    uint32_t off = addr - regs::kDwtBase;
    if (addr == regs::kDwtCtrl) {
      if (m3) dwt_ctrl = value & 0x0FFFFFFF;
    } else if (addr == regs::kDwtCyccnt) {
      if (m3) dwt_cyccnt = value;
    } else if (off >= 0x20 && off < 0x20 + 16u * dwt_count()) {
      Dwt& c = dwt[(off - 0x20) / 16];
      switch (off & 0xF) {
        case 0x0: c.comp = value; break;
        case 0x4: c.mask = value & 0x1F; break;
        case 0x8:
          c.function = (c.function & regs::kDwtFuncMatched) | (value & (m3 ? 0x000FFDAF : 0xF));
          update_mem_hook();
          break;
        default: break;
      }
    }
    return true;
  }
  if (addr >= regs::kScsBase && addr < regs::kScsBase + 0x1000) return true;  // NVIC, SysTick: accepted
  if (addr >= regs::kRomTable && addr < regs::kRomTable + 0x1000) return true;
  if (addr >= regs::kItmBase && addr < regs::kItmBase + 0x1000) return true;
  if (addr >= regs::kTpiuBase && addr < regs::kTpiuBase + 0x1000) return true;
  return false;
}

}  // namespace sim
