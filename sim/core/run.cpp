// Run control of the simulated core: bounded slices of Unicorn execution,
// halting (requests, steps, breakpoints, watchpoints, vector catch), resets
// and the DCRSR/DCRDR register transfer.
#include <cstring>

#include "scs_regs.h"
#include "target_impl.h"

namespace sim {
namespace {

constexpr uint32_t kExcpBkpt = 7;     // Unicorn's exception number of BKPT
constexpr uint16_t kWfe = 0xBF20;
constexpr uint32_t kHfsrForced = 1u << 30;
constexpr uint32_t kNoUntil = 1;      // a Thumb PC is never odd: run without an end address

uint32_t read_reg(uc_engine* uc, int reg) {
  uint32_t v = 0;
  uc_reg_read(uc, reg, &v);
  return v;
}
void write_reg(uc_engine* uc, int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }

// Called before each instruction.
void on_code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  auto* t = static_cast<Target::Impl*>(user);
  auto pc = static_cast<uint32_t>(address);
  if (t->pending_halt || t->slice_executed >= t->slice_limit) {  // a watchpoint hit, or the slice is over
    uc_emu_stop(uc);
    return;
  }
  bool resuming = t->resume_pc && *t->resume_pc == pc;
  t->resume_pc.reset();
  if (!resuming && t->debug_enabled() && !t->faults.never_halt) {
    uint32_t hit = t->fpb_match(pc) ? regs::kDfsrBkpt : t->dwt_pc_match(pc) ? regs::kDfsrDwtTrap : 0;
    if (hit) {
      t->pending_halt = hit;
      t->breakpoint_pc = pc;
      uc_emu_stop(uc);
      return;
    }
  }
  ++t->slice_executed;
  ++t->stats.instructions;
  t->now_ns += t->ns_per_instruction;
  t->retire_st = true;
  if (t->dwt_ctrl & 1u) ++t->dwt_cyccnt;
}

void on_intr(uc_engine* uc, uint32_t intno, void* user) {
  auto* t = static_cast<Target::Impl*>(user);
  if (intno == kExcpBkpt && t->debug_enabled() && !t->faults.never_halt) {
    t->pending_halt = regs::kDfsrBkpt;
  } else {
    t->lockup = true;  // no exception model: a BKPT without debug, SVC and the like stop the core
  }
  uc_emu_stop(uc);
}

void on_mem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto* t = static_cast<Target::Impl*>(user);
  if (!t->debug_enabled() || t->faults.never_halt) return;
  t->pending_halt |= t->dwt_match(static_cast<uint32_t>(address), static_cast<uint32_t>(size),
                                  type == UC_MEM_WRITE);
}

}  // namespace

void install_hooks(Target::Impl& t) {
  uc_hook_add(t.uc, &t.code_hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), &t, 1, 0);
  uc_hook_add(t.uc, &t.intr_hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_intr), &t, 1, 0);
}

void Target::Impl::update_mem_hook() {
  bool wanted = false;
  if (demcr & regs::kDemcrTrcEna) {
    for (int i = 0; i < dwt_count(); ++i) {
      uint32_t f = dwt[i].function & 0xF;
      if (f >= 5 && f <= 7) wanted = true;
    }
  }
  if (wanted && !mem_hook) {
    uc_hook_add(uc, &mem_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_mem), this, 1, 0);
  } else if (!wanted && mem_hook) {
    uc_hook_del(uc, mem_hook);
    mem_hook = 0;
  }
}

void Target::Impl::enter_halt(uint32_t dfsr_bits) {
  if (faults.never_halt) {  // the core runs on, stepping or not
    step_pending = false;
    return;
  }
  halted = true;
  lockup = false;
  step_pending = false;
  resume_pc.reset();
  if (!(dfsr_bits & (regs::kDfsrBkpt | regs::kDfsrDwtTrap))) breakpoint_pc.reset();
  dhcsr_ctrl |= regs::kCHalt;
  dfsr |= dfsr_bits;
}

void Target::Impl::resume() {
  halted = false;
  step_pending = (dhcsr_ctrl & regs::kCStep) != 0;
  uint32_t pc = read_reg(uc, UC_ARM_REG_PC);
  if (breakpoint_pc == pc) resume_pc = pc;  // step off the breakpoint the core stopped on
  breakpoint_pc.reset();
}

void Target::Impl::core_reset(bool system) {
  if (system) {
    block->system_reset();
    plain_regs.clear();
  }
  vtor = 0;
  aircr = 0;
  scr = ccr = shcsr = cfsr = hfsr = 0;
  shpr = {};
  lockup = false;
  halted = false;
  step_pending = false;
  pending_halt = 0;
  resume_pc.reset();
  breakpoint_pc.reset();
  reset_st = true;
  dhcsr_ctrl &= ~(regs::kCHalt | regs::kCStep);

  uint32_t sp = 0, entry = 0;
  bus_read(chip->flash_base + 0, 4, sp);  // vector table at address 0 after reset
  bus_read(chip->flash_base + 4, 4, entry);
  write_reg(uc, UC_ARM_REG_CONTROL, 0);
  write_reg(uc, UC_ARM_REG_PRIMASK, 0);
  if (core == CoreKind::M3) {
    write_reg(uc, UC_ARM_REG_FAULTMASK, 0);
    write_reg(uc, UC_ARM_REG_BASEPRI, 0);
  }
  write_reg(uc, UC_ARM_REG_MSP, sp & ~3u);
  write_reg(uc, UC_ARM_REG_SP, sp & ~3u);
  write_reg(uc, UC_ARM_REG_PSP, 0);
  write_reg(uc, UC_ARM_REG_LR, 0xFFFFFFFF);
  write_reg(uc, UC_ARM_REG_PC, entry | 1u);  // Unicorn takes the Thumb state from bit 0
  write_reg(uc, UC_ARM_REG_XPSR, (entry & 1u) << 24);
  if (!(entry & 1u)) lockup = true;  // an erased or ARM-state vector: the core cannot start

  if (debug_enabled() && (demcr & regs::kDemcrVcCoreReset)) enter_halt(regs::kDfsrVCatch);
}

void Target::Impl::run(uint64_t max_instructions) {
  uint64_t budget = max_instructions;
  while (budget > 0 && !stopped()) {
    slice_limit = step_pending ? 1 : budget;
    slice_executed = 0;
    uint32_t pc = read_reg(uc, UC_ARM_REG_PC);
    uc_err err = uc_emu_start(uc, pc | 1u, kNoUntil, 0, 0);
    const uint64_t executed = slice_executed;
    budget -= std::min<uint64_t>(budget, executed ? executed : 1);
    block->tick(now_ns);

    if (pending_halt) {
      uint32_t bits = pending_halt;
      pending_halt = 0;
      if (step_pending && executed) bits |= regs::kDfsrHalted;
      enter_halt(bits);
      break;
    }
    if (err != UC_ERR_OK && !(err == UC_ERR_EXCEPTION && wfe_before(read_reg(uc, UC_ARM_REG_PC)))) {
      // No exception model: a fault escalates to HardFault, which the debugger
      // may catch (VC_HARDERR); otherwise the core locks up.
      hfsr |= kHfsrForced;
      if (debug_enabled() && (demcr & regs::kDemcrVcHardErr) && !faults.never_halt) {
        enter_halt(regs::kDfsrVCatch);
      } else {
        lockup = true;
      }
      break;
    }
    if (lockup) break;
    if (step_pending && executed) {
      enter_halt(regs::kDfsrHalted);
      break;
    }
  }
}

bool Target::Impl::wfe_before(uint32_t pc) {
  uint32_t insn = 0;
  return pc >= 2 && bus_read((pc - 2) & ~1u, 2, insn) && insn == kWfe;
}

namespace {
constexpr int kGpr[13] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                          UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                          UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12};
}

uint32_t Target::Impl::core_reg_read(uint32_t sel, bool& ok) {
  ok = true;
  if (sel <= 12) return read_reg(uc, kGpr[sel]);
  switch (sel) {
    case regs::kRegSp: return read_reg(uc, UC_ARM_REG_SP);
    case regs::kRegLr: return read_reg(uc, UC_ARM_REG_LR);
    case regs::kRegPc: return read_reg(uc, UC_ARM_REG_PC);
    case regs::kRegXpsr: return read_reg(uc, UC_ARM_REG_XPSR);
    case regs::kRegMsp: return read_reg(uc, UC_ARM_REG_MSP);
    case regs::kRegPsp: return read_reg(uc, UC_ARM_REG_PSP);
    case regs::kRegSpecial: {
      uint32_t control = read_reg(uc, UC_ARM_REG_CONTROL) & (core == CoreKind::M3 ? 3u : 2u);
      uint32_t v = (control << 24) | (read_reg(uc, UC_ARM_REG_PRIMASK) & 1u);
      if (core == CoreKind::M3)
        v |= ((read_reg(uc, UC_ARM_REG_FAULTMASK) & 1u) << 16) | ((read_reg(uc, UC_ARM_REG_BASEPRI) & 0xFFu) << 8);
      return v;
    }
    default: ok = false; return 0;
  }
}

bool Target::Impl::core_reg_write(uint32_t sel, uint32_t value) {
  if (sel <= 12) {
    write_reg(uc, kGpr[sel], value);
    return true;
  }
  switch (sel) {
    case regs::kRegSp: write_reg(uc, UC_ARM_REG_SP, value & ~3u); return true;
    case regs::kRegLr: write_reg(uc, UC_ARM_REG_LR, value); return true;
    case regs::kRegPc:
      write_reg(uc, UC_ARM_REG_PC, value | 1u);  // M profile: always Thumb
      return true;
    case regs::kRegXpsr: write_reg(uc, UC_ARM_REG_XPSR, value); return true;
    case regs::kRegMsp: write_reg(uc, UC_ARM_REG_MSP, value & ~3u); return true;
    case regs::kRegPsp: write_reg(uc, UC_ARM_REG_PSP, value & ~3u); return true;
    case regs::kRegSpecial:
      write_reg(uc, UC_ARM_REG_CONTROL, (value >> 24) & (core == CoreKind::M3 ? 3u : 2u));
      write_reg(uc, UC_ARM_REG_PRIMASK, value & 1u);
      if (core == CoreKind::M3) {
        write_reg(uc, UC_ARM_REG_FAULTMASK, (value >> 16) & 1u);
        write_reg(uc, UC_ARM_REG_BASEPRI, (value >> 8) & 0xFFu);
      }
      return true;
    default: return false;
  }
}

}  // namespace sim
