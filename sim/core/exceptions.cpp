// Faults and exceptions of the simulated core, as the ARMv7-M and ARMv6-M
// Architecture Reference Manuals describe them (B1.5 exception model, B3.2
// fault status registers): which exception a fault becomes (ARMv6-M: always
// HardFault; ARMv7-M: MemManage, BusFault or UsageFault, escalated to HardFault
// when disabled or unable to preempt), exception entry (the eight-word frame,
// IPSR, the handler from the vector table, LR = EXC_RETURN), exception return,
// lockup, and the alignment rules of each architecture.
//
// Unicorn runs the instructions; it reports faults as errors, interrupts and
// our own memory hooks (run.cpp), and this file takes them as the core would.
#include <algorithm>
#include <cstring>

#include "scs_regs.h"
#include "target_impl.h"

namespace sim {
namespace {

constexpr uint32_t kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6, kSvCall = 11;

// CFSR: MMFSR (7:0), BFSR (15:8), UFSR (31:16).
constexpr uint32_t kIaccViol = 1u << 0;
constexpr uint32_t kIbusErr = 1u << 8, kPreciseErr = 1u << 9, kUnstkErr = 1u << 11, kStkErr = 1u << 12,
                   kBfarValid = 1u << 15;
constexpr uint32_t kUndefInstr = 1u << 16, kInvState = 1u << 17, kInvPc = 1u << 18, kNoCp = 1u << 19,
                   kUnaligned = 1u << 24, kDivByZero = 1u << 25;
// HFSR.
constexpr uint32_t kHfsrVectTbl = 1u << 1, kHfsrForced = 1u << 30, kHfsrDebugEvt = 1u << 31;
// SHCSR enables.
constexpr uint32_t kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17, kUsgFaultEna = 1u << 18;
// CCR.
constexpr uint32_t kCcrNonBaseThrdEna = 1u << 0, kCcrStkAlign = 1u << 9;
constexpr uint32_t kXpsrAlign = 1u << 9, kXpsrT = 1u << 24, kIpsrMask = 0x1FF;
constexpr uint32_t kLockupPc = 0xFFFFFFFE;

uint32_t rd(uc_engine* uc, int reg) {
  uint32_t v = 0;
  uc_reg_read(uc, reg, &v);
  return v;
}
void wr(uc_engine* uc, int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }

constexpr int kFrameRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};

}  // namespace

// Unicorn keeps the mode (Thread or Handler) the translated code depends on
// in a cache that a write of xPSR does not refresh; a write of CONTROL does.
void Target::Impl::write_xpsr(uint32_t value) {
  wr(uc, UC_ARM_REG_XPSR, value);
  wr(uc, UC_ARM_REG_CONTROL, rd(uc, UC_ARM_REG_CONTROL));
}

uint32_t Target::Impl::ipsr() const { return rd(uc, UC_ARM_REG_XPSR) & kIpsrMask; }

int Target::Impl::exception_priority(uint32_t n) const {
  if (n == 1) return -3;  // Reset
  if (n == 2) return -2;  // NMI
  if (n == kHardFault) return -1;
  if (n < 4 || n > 15) return 256;
  const uint32_t byte = (shpr[(n - 4) / 4] >> (8 * ((n - 4) % 4))) & 0xFF;
  return int(byte & (core == CoreKind::M3 ? 0xE0u : 0xC0u));  // implemented priority bits
}

// The group priority: only it decides preemption (AIRCR.PRIGROUP).
int Target::Impl::group_priority(int p) const {
  if (p < 0 || core != CoreKind::M3) return p;
  const uint32_t sub = (2u << ((aircr >> 8) & 7)) - 1;
  return int(uint32_t(p) & ~sub);
}

int Target::Impl::execution_priority() const {
  int prio = 256;
  for (uint32_t n = 2; n < 16; ++n)
    if (active & (1u << n)) prio = std::min(prio, group_priority(exception_priority(n)));
  if (rd(uc, UC_ARM_REG_PRIMASK) & 1u) prio = std::min(prio, 0);
  if (core == CoreKind::M3) {
    const uint32_t basepri = rd(uc, UC_ARM_REG_BASEPRI) & 0xE0u;
    if (basepri) prio = std::min(prio, group_priority(int(basepri)));
    if (rd(uc, UC_ARM_REG_FAULTMASK) & 1u) prio = std::min(prio, -1);
  }
  return prio;
}

// ARMv7-M A3.2.1: LDM, STM, PUSH, POP, LDRD, STRD and the exclusives fault
// on any unaligned address; other loads and stores only with UNALIGN_TRP.
bool Target::Impl::always_aligned(uint32_t pc) {
  uint32_t hw1 = 0, hw2 = 0;
  if (!bus_read(pc & ~1u, 2, hw1)) return false;
  if ((hw1 & 0xF000) == 0xC000) return true;  // LDM, STM (16-bit)
  if ((hw1 & 0xF600) == 0xB400) return true;  // PUSH, POP
  if ((hw1 & 0xFE00) != 0xE800) return false;
  // 32-bit LDM/STM, LDRD/STRD, LDREX/STREX (all sizes); not TBB/TBH.
  bus_read((pc & ~1u) + 2, 2, hw2);
  return !((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000);
}

bool Target::Impl::alignment_faults(uint32_t addr, uint32_t size) {
  if (size < 2 || !(addr & (size - 1))) return false;
  if (core == CoreKind::M0) return true;  // ARMv6-M: no unaligned access at all
  return (ccr & regs::kCcrUnalignTrp) || always_aligned(insn_pc);
}

// A fault found in a memory hook, before the access: the instruction must not
// complete. Its register state is kept here; run.cpp puts it back (and the
// bytes it stored meanwhile, see note_abandoned_write) once Unicorn stops.
void Target::Impl::abandon_insn(FaultKind kind, uint32_t addr) {
  abandoned.active = true;
  abandoned.fault = {kind, insn_pc, addr};
  for (size_t i = 0; i < std::size(abandoned.regs); ++i) abandoned.regs[i] = rd(uc, kAbandonRegs[i]);
  abandoned.writes.clear();
}

void Target::Impl::note_abandoned_write(uint32_t addr, uint32_t size) {
  if (addr < chip->ram_base || addr - chip->ram_base >= chip->ram_size || size > 4) return;
  uint32_t old = 0;
  const uint32_t n = std::min<uint32_t>(size, chip->ram_size - (addr - chip->ram_base));
  std::memcpy(&old, ram.data() + (addr - chip->ram_base), n);
  abandoned.writes.push_back({addr, n, old});
}

void Target::Impl::undo_abandoned() {
  for (auto it = abandoned.writes.rbegin(); it != abandoned.writes.rend(); ++it) {
    std::memcpy(ram.data() + (it->addr - chip->ram_base), &it->old, it->size);
    flush_code(it->addr, it->size);
  }
  for (size_t i = 0; i < std::size(abandoned.regs); ++i) {
    if (kAbandonRegs[i] == UC_ARM_REG_XPSR) {
      write_xpsr(abandoned.regs[i]);
    } else {
      wr(uc, kAbandonRegs[i], abandoned.regs[i]);
    }
  }
  wr(uc, UC_ARM_REG_PC, abandoned.fault.pc | 1u);
  abandoned.active = false;
  abandoned.writes.clear();
}

void Target::Impl::enter_lockup() {
  lockup = true;
  wr(uc, UC_ARM_REG_PC, kLockupPc | 1u);
}

// The fault's exception: its status bits recorded, then escalated to HardFault
// where the architecture says so; a HardFault that cannot be taken (a fault in
// the HardFault or NMI handler, or with FAULTMASK set) locks the core up.
void Target::Impl::take_fault(const CoreFault& f) {
  const bool m3 = core == CoreKind::M3;
  if (f.kind != FaultKind::Svc) ++stats.core_faults;
  uint32_t n = kHardFault, status = 0;
  switch (f.kind) {
    case FaultKind::DataBus:
      n = kBusFault;
      status = kPreciseErr | kBfarValid;
      break;
    case FaultKind::InstrBus: n = kBusFault; status = kIbusErr; break;
    case FaultKind::NoExecute: n = kMemManage; status = kIaccViol; break;
    case FaultKind::Undefined: n = kUsageFault; status = kUndefInstr; break;
    case FaultKind::InvState: n = kUsageFault; status = kInvState; break;
    case FaultKind::InvPc: n = kUsageFault; status = kInvPc; break;
    case FaultKind::NoCoprocessor: n = kUsageFault; status = kNoCp; break;
    case FaultKind::Unaligned: n = kUsageFault; status = kUnaligned; break;
    case FaultKind::DivByZero: n = kUsageFault; status = kDivByZero; break;
    case FaultKind::Unstacking: n = kBusFault; status = kUnstkErr; break;
    case FaultKind::Debug: n = kHardFault; break;
    case FaultKind::Svc: n = kSvCall; break;
  }
  if (!m3 && n != kSvCall) n = kHardFault;  // ARMv6-M: every fault is a HardFault, no status registers
  if (m3) {
    cfsr |= status;
    if (status & kBfarValid) bfar = f.addr;
    if (f.kind == FaultKind::Debug) hfsr |= kHfsrDebugEvt;
  }
  if (n != kHardFault) {
    const uint32_t enable = n == kMemManage ? kMemFaultEna : n == kBusFault ? kBusFaultEna
                          : n == kUsageFault ? kUsgFaultEna : 0;
    const bool enabled = n == kSvCall || (shcsr & enable);
    if (!enabled || group_priority(exception_priority(n)) >= execution_priority()) {
      n = kHardFault;
      if (m3) hfsr |= kHfsrForced;
    }
  }
  if (n == kHardFault && execution_priority() <= -1) {
    enter_lockup();
    return;
  }
  exception_entry(n, f.pc);
}

// ARMv7-M B1.5.6 / ARMv6-M B1.5.6: PushStack, then ExceptionTaken.
void Target::Impl::exception_entry(uint32_t n, uint32_t return_address) {
  const bool m3 = core == CoreKind::M3;
  const uint32_t xpsr = rd(uc, UC_ARM_REG_XPSR), control = rd(uc, UC_ARM_REG_CONTROL);
  const bool thread = (xpsr & kIpsrMask) == 0, psp = thread && (control & 2u);
  const uint32_t sp = rd(uc, psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
  const bool align8 = !m3 || (ccr & kCcrStkAlign);
  const uint32_t pad = align8 && (sp & 4u) ? 4 : 0;
  const uint32_t frame = sp - 0x20 - pad;
  uint32_t words[8];
  for (int i = 0; i < 6; ++i) words[i] = rd(uc, kFrameRegs[i]);
  words[6] = return_address & ~1u;
  words[7] = (xpsr & ~kXpsrAlign) | (pad ? kXpsrAlign : 0);
  bool stacked = true;
  for (int i = 0; i < 8 && stacked; ++i) stacked = bus_write(frame + 4 * i, 4, words[i]);
  if (!stacked) {
    // A derived fault on the push: HardFault, or lockup if that is what was
    // being entered.
    if (m3) cfsr |= kStkErr;
    if (n == kHardFault || execution_priority() <= -1) {
      enter_lockup();
      return;
    }
    n = kHardFault;
    if (m3) hfsr |= kHfsrForced;
  }
  uint32_t vector = 0;
  if (!bus_read((m3 ? vtor : 0) + 4 * n, 4, vector)) {
    if (m3) hfsr |= kHfsrVectTbl;
    if (n == kHardFault || execution_priority() <= -1 || !bus_read((m3 ? vtor : 0) + 4 * kHardFault, 4, vector)) {
      enter_lockup();
      return;
    }
    n = kHardFault;
  }
  const uint32_t exc_return = !thread ? 0xFFFFFFF1 : psp ? 0xFFFFFFFD : 0xFFFFFFF9;
  // The handler runs on the main stack, in Handler mode; EPSR.T from the vector.
  wr(uc, UC_ARM_REG_CONTROL, control & ~2u);
  write_xpsr((xpsr & 0xF8000000u) | ((vector & 1u) ? kXpsrT : 0) | n);
  wr(uc, psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, frame);
  wr(uc, UC_ARM_REG_LR, exc_return);
  wr(uc, UC_ARM_REG_PC, vector);  // bit 0 clear: the handler's first instruction faults (INVSTATE)
  active |= 1u << n;
  if (n == kHardFault && debug_enabled() && (demcr & regs::kDemcrVcHardErr) && !faults.never_halt)
    enter_halt(regs::kDfsrVCatch);
}

// ARMv7-M B1.5.8 / ARMv6-M B1.5.8: ExceptionReturn and PopStack.
void Target::Impl::exception_return(uint32_t exc_return) {
  const bool m3 = core == CoreKind::M3;
  const uint32_t n = ipsr(), kind = exc_return & 0xF;
  auto invalid = [&] { take_fault({FaultKind::InvPc, exc_return & ~1u, 0}); };
  if ((exc_return & 0xFFFFFFF0u) != 0xFFFFFFF0u || (kind != 1 && kind != 9 && kind != 0xD) ||
      !(active & (1u << n)))
    return invalid();
  const uint32_t others = active & ~(1u << n);
  if (kind == 1 && !others) return invalid();  // to Handler mode, with nothing to return to
  if (kind != 1 && others && !(m3 && (ccr & kCcrNonBaseThrdEna))) return invalid();
  const bool psp = kind == 0xD;
  const uint32_t frame = rd(uc, psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
  uint32_t words[8];
  for (int i = 0; i < 8; ++i) {
    if (!bus_read(frame + 4 * i, 4, words[i])) {
      active &= ~(1u << n);
      if (m3) cfsr |= kUnstkErr;
      return take_fault({FaultKind::Unstacking, exc_return & ~1u, 0});
    }
  }
  active &= ~(1u << n);
  const uint32_t xpsr = words[7];
  const bool align8 = !m3 || (ccr & kCcrStkAlign);
  const uint32_t control = rd(uc, UC_ARM_REG_CONTROL);
  for (int i = 0; i < 6; ++i) wr(uc, kFrameRegs[i], words[i]);
  wr(uc, UC_ARM_REG_CONTROL, psp ? control | 2u : control & ~2u);
  write_xpsr(kind == 1 ? xpsr : xpsr & ~kIpsrMask);
  wr(uc, psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, frame + 0x20 + ((align8 && (xpsr & kXpsrAlign)) ? 4 : 0));
  wr(uc, UC_ARM_REG_PC, (words[6] & ~1u) | ((xpsr & kXpsrT) ? 1u : 0u));
}

// AIRCR.VECTCLRACTIVE: the debugger clears every active exception.
void Target::Impl::clear_active() {
  active = 0;
  write_xpsr(rd(uc, UC_ARM_REG_XPSR) & ~kIpsrMask);
}

uint32_t Target::Impl::shcsr_value() const {
  uint32_t v = shcsr & ~0xD8Bu;
  if (active & (1u << kMemManage)) v |= 1u << 0;
  if (active & (1u << kBusFault)) v |= 1u << 1;
  if (active & (1u << kUsageFault)) v |= 1u << 3;
  if (active & (1u << kSvCall)) v |= 1u << 7;
  return v;
}

}  // namespace sim
