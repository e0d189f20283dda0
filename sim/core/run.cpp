// Run control of the simulated core: bounded slices of Unicorn execution,
// halting (requests, steps, breakpoints, watchpoints, vector catch), resets
// and the DCRSR/DCRDR register transfer.
#include <algorithm>
#include <cstring>

#include "scs_regs.h"
#include "target_impl.h"

namespace sim {
namespace {

constexpr uint32_t kExcpBkpt = 7;     // Unicorn's exception number of BKPT
constexpr uint16_t kWfe = 0xBF20;
constexpr uint32_t kNoUntil = 1;      // a Thumb PC is never odd: run without an end address

uint32_t read_reg(uc_engine* uc, int reg) {
  uint32_t v = 0;
  uc_reg_read(uc, reg, &v);
  return v;
}
void write_reg(uc_engine* uc, int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }

// Called on entering each translated block: ends the pass before a block
// that does not fit the slice, or once a busy chip block was polled
// (poll_wait.cpp decides whether to wait). The stop itself comes from the code hook of the block's first instruction:
// only there does Unicorn know the PC (a stop here would leave it at the
// last instruction hooked, which already ran).
void on_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
  auto* t = static_cast<Target::Impl*>(user);
  if (t->pending_halt || t->poll_seen) {
    t->stop_at_block = true;
    return;
  }
  if (t->counted_pass || t->slice_executed + (size + 1) / 2 <= t->slice_limit) return;  // fits at any count
  const uint32_t n = t->count_insns(static_cast<uint32_t>(address), size);
  if (t->slice_executed + n > t->slice_limit) {
    t->slice_full = true;
    t->need_counted = t->slice_executed == 0;  // a block longer than the whole slice
    t->stop_at_block = true;
  }
}

// Called before every instruction: its address is the precise PC of any
// fault it raises; breakpoints and DWT PC comparators fire here, before it
// runs; an instruction that starts is counted (one that faults too). A
// counted pass stops exactly at its limit.
void on_code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  auto* t = static_cast<Target::Impl*>(user);
  auto pc = static_cast<uint32_t>(address);
  t->insn_pc = pc;
  if (t->stop_at_block || t->pending_halt || t->abandoned.active ||
      (t->counted_pass && t->slice_executed >= t->slice_limit)) {
    uc_emu_stop(uc);  // a block boundary, a watchpoint hit, a faulting access, or the slice is over
    return;
  }
  // A comparator on this PC halts the core before the instruction, also the
  // first one after a resume or a step: the debugger steps off with it removed.
  if (t->code_compare) {
    uint32_t hit = t->fpb_match(pc) ? regs::kDfsrBkpt : t->dwt_pc_match(pc) ? regs::kDfsrDwtTrap : 0;
    if (hit) {
      t->pending_halt = hit;
      uc_emu_stop(uc);
      return;
    }
  }
  ++t->slice_executed;  // its time passes at the next settle()
  if (auto kind = t->insn_fault(pc)) {
    t->fault = CoreFault{*kind, pc, 0};
    uc_emu_stop(uc);  // the instruction does not run
  }
}

// Unicorn's exceptions (QEMU's numbering) of the instruction at PC.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4,
                   kExcpExceptionExit = 8, kExcpNoCp = 17, kExcpInvState = 18, kExcpUnaligned = 22;

void on_intr(uc_engine* uc, uint32_t intno, void* user) {
  auto* t = static_cast<Target::Impl*>(user);
  const uint32_t pc = read_reg(uc, UC_ARM_REG_PC);
  switch (intno) {
    case kExcpBkpt:
      if (t->debug_enabled() && !t->faults.never_halt) {
        t->pending_halt = regs::kDfsrBkpt;
      } else {
        t->fault = CoreFault{FaultKind::Debug, pc, 0};  // no halting debug: a HardFault
      }
      break;
    case kExcpExceptionExit:
      // A branch to 0xFFFFFFFx: an exception return in Handler mode; in
      // Thread mode, a branch into the execute-never system region.
      if (t->ipsr()) {
        t->exc_return = pc | 1u;
      } else {
        t->fault = CoreFault{FaultKind::NoExecute, pc, 0};
      }
      break;
    case kExcpSwi: t->fault = CoreFault{FaultKind::Svc, pc, 0}; break;  // PC: the next instruction
    case kExcpPrefetchAbort: t->fault = CoreFault{FaultKind::NoExecute, pc, 0}; break;
    case kExcpDataAbort: t->fault = CoreFault{FaultKind::DataBus, t->insn_pc, 0}; break;
    case kExcpNoCp: t->fault = CoreFault{FaultKind::NoCoprocessor, pc, 0}; break;
    case kExcpInvState: t->fault = CoreFault{FaultKind::InvState, pc, 0}; break;
    case kExcpUnaligned: t->fault = CoreFault{FaultKind::Unaligned, t->insn_pc, 0}; break;
    case kExcpUdef:
    default: t->fault = CoreFault{FaultKind::Undefined, pc, 0}; break;
  }
  uc_emu_stop(uc);
}

// Every load and store of the core, before it happens: the alignment rules.
// A faulting access abandons its instruction; the stores still run until
// Unicorn stops are put back afterwards.
void on_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto* t = static_cast<Target::Impl*>(user);
  const auto addr = static_cast<uint32_t>(address);
  const auto n = static_cast<uint32_t>(size);
  if (!(addr & (n - 1)) && !t->abandoned.active) return;  // aligned: the common case, decided here
  if (!t->abandoned.active) {
    if (!t->alignment_faults(addr, n)) return;
    t->abandon_insn(FaultKind::Unaligned, addr);
    uc_emu_stop(uc);
  }
  if (type == UC_MEM_WRITE) t->note_abandoned_write(addr, n);
}

// An access to nothing, or a store to the flash: a precise bus error; a
// fetch from nothing: an instruction bus error at that address.
bool on_invalid(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
  auto* t = static_cast<Target::Impl*>(user);
  const auto addr = static_cast<uint32_t>(address);
  if (t->abandoned.active) return false;
  if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
    t->fault = CoreFault{addr >= 0xE0000000u ? FaultKind::NoExecute : FaultKind::InstrBus, addr & ~1u, 0};
  } else {
    t->fault = CoreFault{FaultKind::DataBus, t->insn_pc, addr};
  }
  return false;
}

void on_mem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto* t = static_cast<Target::Impl*>(user);
  if (!t->debug_enabled() || t->faults.never_halt) return;
  t->pending_halt |= t->dwt_match(static_cast<uint32_t>(address), static_cast<uint32_t>(size),
                                  type == UC_MEM_WRITE);
}

}  // namespace

// A code hook on every instruction keeps the PC exact at every access and
// fault (Unicorn otherwise knows only the start of the translated block).
void install_hooks(Target::Impl& t) {
  uc_hook_add(t.uc, &t.block_hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), &t, 1, 0);
  uc_hook_add(t.uc, &t.code_hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), &t, 1, 0);
  uc_hook_add(t.uc, &t.intr_hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_intr), &t, 1, 0);
  uc_hook_add(t.uc, &t.access_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_access), &t,
              1, 0);
  uc_hook_add(t.uc, &t.bad_mem_hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid), &t, 1, 0);
}

// The bytes the core fetches at addr (flash window or RAM), or null.
const uint8_t* Target::Impl::code_at(uint32_t addr, uint32_t size) const {
  if (addr >= chip->flash_base && addr - chip->flash_base < code_view.size() &&
      size <= code_view.size() - (addr - chip->flash_base))
    return code_view.data() + (addr - chip->flash_base);
  if (addr >= chip->ram_base && addr - chip->ram_base < ram.size() && size <= ram.size() - (addr - chip->ram_base))
    return ram.data() + (addr - chip->ram_base);
  return nullptr;
}

namespace {
// A halfword whose top five bits are 0b11101, 0b11110 or 0b11111 begins a
// 32-bit Thumb instruction; any other is a 16-bit one.
bool wide(uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

// ARMv6-M (A5.2, A5.5): of the 32-bit encodings only BL, MSR, MRS, DSB, DMB
// and ISB; no CBZ, CBNZ or IT among the 16-bit ones. The rest is UNDEFINED.
bool armv6m_undefined(uint16_t hw1, uint16_t hw2) {
  if ((hw1 & 0xF500) == 0xB100) return true;                 // CBZ, CBNZ
  if ((hw1 & 0xFF00) == 0xBF00 && (hw1 & 0xF)) return true;  // IT (mask 0000: the hints)
  if (!wide(hw1)) return false;
  if ((hw1 & 0xF800) != 0xF000 || !(hw2 & 0x8000)) return true;  // not branch and miscellaneous control
  if ((hw2 & 0x5000) == 0x5000) return false;                    // BL
  if (hw2 & 0x5000) return true;
  const uint32_t op1 = (hw1 >> 4) & 0x7F;
  if ((op1 & 0x7E) == 0x38 || (op1 & 0x7E) == 0x3E) return false;  // MSR, MRS
  if (op1 == 0x3B) {                                                // DSB, DMB, ISB
    const uint32_t opc = (hw2 >> 4) & 0xF;
    return opc < 4 || opc > 6;
  }
  return true;
}
}  // namespace

uint32_t Target::Impl::count_insns(uint32_t addr, uint32_t size) const {
  const uint8_t* code = code_at(addr, size);
  if (!code) return (size + 1) / 2;
  uint32_t n = 0;
  for (uint32_t at = 0; at < size; ++n) at += wide(static_cast<uint16_t>(code[at] | code[at + 1] << 8)) ? 4 : 2;
  return n;
}

// A fault the instruction at pc takes instead of running: on ARMv6-M an
// encoding the architecture lacks; on ARMv7-M SDIV or UDIV by zero with
// CCR.DIV_0_TRP set. (An instruction an IT block skips has no code hook.)
std::optional<FaultKind> Target::Impl::insn_fault(uint32_t pc) {
  const bool div_trap = core == CoreKind::M3 && (ccr & regs::kCcrDiv0Trp);
  if (core != CoreKind::M0 && !div_trap) return std::nullopt;
  const uint8_t* code = code_at(pc, 2);
  if (!code) return std::nullopt;
  const auto hw1 = static_cast<uint16_t>(code[0] | code[1] << 8);
  uint16_t hw2 = 0;
  if (wide(hw1)) {
    const uint8_t* next = code_at(pc + 2, 2);
    if (!next) return std::nullopt;  // the fetch of the second halfword faults on its own
    hw2 = static_cast<uint16_t>(next[0] | next[1] << 8);
  }
  if (core == CoreKind::M0) {
    if (armv6m_undefined(hw1, hw2)) return FaultKind::Undefined;
    return std::nullopt;
  }
  if ((hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0x00F0) == 0x00F0) {  // SDIV, UDIV
    const uint32_t rm = hw2 & 0xF;
    bool ok = false;
    if (rm < 15 && core_reg_read(rm, ok) == 0 && ok) return FaultKind::DivByZero;
  }
  return std::nullopt;
}

// The instructions the pass started since the last settle take their time:
// before the core touches a peripheral, and when the pass ends.
void Target::Impl::settle() {
  const uint64_t n = slice_executed - settled;
  settled = slice_executed;
  stats.instructions += n;
  now_ns += n * ns_per_instruction;
  if (dwt_ctrl & 1u) dwt_cyccnt += static_cast<uint32_t>(n);
}

// Whether an FPB code comparator or a DWT PC comparator may fire: the code
// hook looks for a match only then.
bool Target::Impl::code_comparators_armed() const {
  if (fp_enable) {
    for (int i = 0; i < fp_code_count(); ++i)
      if (fp_comp[i] & 1u) return true;
  }
  if (demcr & regs::kDemcrTrcEna) {
    for (int i = 0; i < dwt_count(); ++i)
      if ((dwt[i].function & 0xF) == 4) return true;
  }
  return false;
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
  dhcsr_ctrl |= regs::kCHalt;
  dfsr |= dfsr_bits;
}

void Target::Impl::resume() {
  halted = false;
  step_pending = (dhcsr_ctrl & regs::kCStep) != 0;
}

void Target::Impl::core_reset(bool system) {
  if (system) {
    block->system_reset();
    plain_regs.clear();
    sync_code_view();
  }
  vtor = 0;
  aircr = 0;
  scr = ccr = shcsr = cfsr = hfsr = 0;
  shpr = {};
  lockup = false;
  halted = false;
  step_pending = false;
  pending_halt = 0;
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
  write_reg(uc, UC_ARM_REG_PC, entry);  // Unicorn takes the Thumb state from bit 0: clear, a fault
  write_xpsr((entry & 1u) << 24);
  active = 0;
  bfar = mmfar = 0;
  if (core == CoreKind::M3 && unalign_trap_at_reset) ccr = regs::kCcrUnalignTrp;

  if (debug_enabled() && (demcr & regs::kDemcrVcCoreReset)) enter_halt(regs::kDfsrVCatch);
}

// One uc_emu_start from the current PC: at most `limit` instructions. An
// uncounted pass ends at the first block that would cross the limit; a
// counted one stops exactly at the limit.
uint64_t Target::Impl::run_pass(uint64_t limit, bool counted, uc_err& err) {
  counted_pass = counted;
  need_counted = false;
  slice_full = false;
  stop_at_block = false;
  slice_limit = limit;
  slice_executed = settled = 0;
  poll_seen = false;
  code_compare = debug_enabled() && !faults.never_halt && code_comparators_armed();
  const uint32_t pc = read_reg(uc, UC_ARM_REG_PC);
  fault.reset();
  exc_return.reset();
  // Unicorn takes the Thumb state from bit 0 of the start address: EPSR.T.
  err = uc_emu_start(uc, (pc & ~1u) | ((read_reg(uc, UC_ARM_REG_XPSR) >> 24) & 1u), kNoUntil, 0, 0);
  settle();
  if (abandoned.active) {  // an access faulted in a memory hook: the instruction did not happen
    fault = abandoned.fault;
    undo_abandoned();
  }
  if (slice_executed) retire_st = true;
  return slice_executed;
}

void Target::Impl::run(uint64_t max_instructions) {
  uint64_t budget = max_instructions;
  last_poll.valid = false;
  while (budget > 0 && !stopped()) {
    uc_err err = UC_ERR_OK;
    const uint64_t executed = run_pass(step_pending ? 1 : budget, step_pending || need_counted, err);
    budget -= std::min<uint64_t>(budget, executed ? executed : need_counted ? 0 : 1);
    // The next block does not fit the rest of the slice: the slice ends
    // there. Only a slice too short for even its first block counts its
    // instructions out one by one.
    if (slice_full && !(need_counted && budget == max_instructions)) {
      need_counted = false;
      budget = 0;
    }
    block->tick(now_ns);

    if (pending_halt) {
      uint32_t bits = pending_halt;
      pending_halt = 0;
      if (step_pending && executed) bits |= regs::kDfsrHalted;
      enter_halt(bits);
      break;
    }
    if (err != UC_ERR_OK && !fault && !(err == UC_ERR_EXCEPTION && wfe_before(read_reg(uc, UC_ARM_REG_PC))))
      fault = CoreFault{FaultKind::Undefined, read_reg(uc, UC_ARM_REG_PC), 0};  // e.g. an undefined instruction
    if (fault || exc_return) {
      if (fault) {
        take_fault(*fault);
      } else {
        exception_return(*exc_return);
      }
      fault.reset();
      exc_return.reset();
      if (halted) break;  // vector catch
      if (step_pending && !lockup) {  // a step that took an exception ends in the handler
        enter_halt(regs::kDfsrHalted);
        break;
      }
    }
    if (lockup) break;
    if (step_pending && executed) {
      enter_halt(regs::kDfsrHalted);
      break;
    }
    if (poll_seen) budget -= wait_for_block(budget);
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
    case regs::kRegXpsr: write_xpsr(value); return true;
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
