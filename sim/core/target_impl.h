// Inside of Target: shared by the files that implement it (bus, run control,
// System Control Space). Nothing outside sim/core includes this.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "chip_block.h"
#include "sim/target.h"

namespace sim {

struct Dwt {
  uint32_t comp = 0, mask = 0, function = 0;
};

// The core's state at a poll of a busy chip block (poll_wait.cpp): when two
// polls in a row find the same state, the core is in a pure wait loop.
struct PollSnapshot {
  bool valid = false;
  std::vector<uint32_t> regs;
  std::vector<uint8_t> ram;
};

// What the core faulted on (exceptions.cpp turns it into an exception).
enum class FaultKind {
  DataBus,        // a precise bus error of a load or store (addr: the address)
  InstrBus,       // a bus error fetching an instruction
  NoExecute,      // an instruction fetch from an execute-never region
  Undefined,      // an undefined instruction
  InvState,       // executing with EPSR.T clear
  InvPc,          // an illegal EXC_RETURN
  NoCoprocessor,  // a coprocessor instruction
  Unaligned,      // an unaligned access the architecture does not allow
  DivByZero,
  Unstacking,     // a bus error popping an exception frame
  Debug,          // BKPT with halting debug off
  Svc,            // not a fault: the SVC instruction's own exception
};

struct CoreFault {
  FaultKind kind;
  uint32_t pc;    // the return address stacked: the faulting instruction (after SVC: the next)
  uint32_t addr;  // the data address, for DataBus
};

// Registers kept when an instruction is abandoned in a memory hook.
inline constexpr int kAbandonRegs[] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,
    UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_LR,
    UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP};

struct Target::Impl {
  const ChipModel* chip = nullptr;
  CoreKind core = CoreKind::M3;
  Stats stats;
  Faults faults;

  FlashStore flash;
  // What the core and the debugger see in the flash window: the main flash,
  // or the boot ROM the chip chose at reset (boot_rom_size bytes of it, the
  // rest of the window reads as erased to the core and faults to the debugger).
  std::vector<uint8_t> code_view;
  uint32_t boot_rom_size = 0;
  std::vector<uint8_t> ram;
  int flash_fd = -1;
  std::unique_ptr<ChipBlock> block;
  std::map<uint32_t, uint32_t> plain_regs;  // peripherals modelled as plain storage

  uc_engine* uc = nullptr;
  uc_hook block_hook = 0, intr_hook = 0, mem_hook = 0, bad_mem_hook = 0, access_hook = 0;
  uc_hook code_hook = 0;               // before every instruction: the precise PC, breakpoints

  // Modelled time.
  uint64_t now_ns = 0;
  uint64_t ns_per_instruction = 20;

  // Run state.
  bool reset_line = false;
  bool halted = false;
  bool lockup = false;
  uint32_t dhcsr_ctrl = 0;            // C_DEBUGEN, C_HALT, C_STEP, C_MASKINTS, C_SNAPSTALL
  bool reset_st = false, retire_st = false;
  bool step_pending = false;          // resumed with C_STEP: halt after one instruction
  uint32_t pending_halt = 0;          // DFSR bits of a halt decided by a hook
  uint64_t slice_limit = 0, slice_executed = 0, settled = 0;  // the slice uc_emu_start is running
  // The pass of uc_emu_start under way: how it runs and why it stopped.
  bool counted_pass = false;   // a code hook on every instruction stops exactly (steps, short slices)
  bool code_compare = false;   // this pass: breakpoints or PC comparators may fire (code_comparators_armed)
  bool stop_at_block = false;  // on_block wants the pass to end before the block's first instruction
  bool slice_full = false;     // the next block does not fit the slice
  bool need_counted = false;   // ... nor a slice of its own: count the instructions out
  // Exceptions (exceptions.cpp).
  void write_xpsr(uint32_t value);
  uint32_t ipsr() const;
  int exception_priority(uint32_t n) const;
  int group_priority(int p) const;
  int execution_priority() const;
  bool always_aligned(uint32_t pc);
  bool alignment_faults(uint32_t addr, uint32_t size);
  void abandon_insn(FaultKind kind, uint32_t addr);
  void note_abandoned_write(uint32_t addr, uint32_t size);
  void undo_abandoned();
  void enter_lockup();
  void take_fault(const CoreFault& f);
  void exception_entry(uint32_t n, uint32_t return_address);
  void exception_return(uint32_t exc_return);
  void clear_active();
  uint32_t shcsr_value() const;
  // Waiting for the chip block (poll_wait.cpp).
  bool poll_seen = false;      // the core read a peripheral while the block was busy
  bool io_touched = false;     // the core wrote a peripheral or read the PPB since the last poll
  PollSnapshot last_poll;
  uint64_t wait_ns = 0;        // modelled time spent waiting so, in all (Stats::core_wait_us)
  uint32_t dcrdr = 0, demcr = 0, dfsr = 0, hfsr = 0, cfsr = 0;
  uint32_t vtor = 0, aircr = 0, scr = 0, ccr = 0, shcsr = 0, bfar = 0, mmfar = 0;
  bool unalign_trap_at_reset = false;  // CCR.UNALIGN_TRP set out of reset (TargetConfig)
  // Exceptions (exceptions.cpp).
  uint32_t active = 0;                 // bit n: exception n is active
  uint32_t insn_pc = 0;                // the instruction under way (every instruction has a code hook)
  std::optional<CoreFault> fault;      // what ended the pass, taken once Unicorn has stopped
  std::optional<uint32_t> exc_return;  // an exception return that ended the pass
  struct AbandonedWrite {
    uint32_t addr, size, old;
  };
  struct {
    bool active = false;
    CoreFault fault{};
    uint32_t regs[std::size(kAbandonRegs)]{};
    std::vector<AbandonedWrite> writes;  // RAM stored to after the fault, to put back
  } abandoned;
  std::array<uint32_t, 3> shpr{};
  // FPB
  bool fp_enable = false;
  uint32_t fp_remap = 0;
  std::array<uint32_t, 17> fp_comp{};  // code comparators, then literal ones
  int fp_code = 6;
  // Bus-access log of the debugger's side.
  bool bus_log_on = false;
  std::vector<BusAccess> bus_log;
  uint64_t bus_log_dropped = 0;
  // DWT
  uint32_t dwt_ctrl = 0, dwt_cyccnt = 0;
  std::array<Dwt, 4> dwt{};

  explicit Impl(const TargetConfig& config);
  ~Impl();
  void init(const TargetConfig& config);
  void release();

  int fp_code_count() const { return fp_code; }
  int fp_lit_count() const { return core == CoreKind::M3 ? 2 : 0; }
  int dwt_count() const { return core == CoreKind::M3 ? 4 : 2; }

  // Bus (bus.cpp).
  bool bus_read(uint32_t addr, uint32_t size, uint32_t& value);
  bool bus_write(uint32_t addr, uint32_t size, uint32_t value);
  bool reg_read(uint32_t addr, uint32_t& value);   // word registers: chip, peripherals, PPB
  bool reg_write(uint32_t addr, uint32_t value);
  void flush_code(uint32_t addr, uint32_t size);
  void sync_code_view();  // after a system reset: the boot choice of the chip block
  void tick_time(uint64_t ns);

  // System Control Space, FPB, DWT, ROM table (scs.cpp).
  bool ppb_read(uint32_t addr, uint32_t& value);
  bool ppb_write(uint32_t addr, uint32_t value);
  bool fpb_match(uint32_t pc) const;
  uint32_t dwt_match(uint32_t addr, uint32_t size, bool write);  // DFSR bits
  bool dwt_pc_match(uint32_t pc);
  bool code_comparators_armed() const;
  void update_mem_hook();
  void reset_debug_blocks();
  void log_access(uint32_t addr, uint32_t size, bool write, uint32_t value, bool ok);

  // Run control (run.cpp).
  const uint8_t* code_at(uint32_t addr, uint32_t size) const;
  uint32_t count_insns(uint32_t addr, uint32_t size) const;
  std::optional<FaultKind> insn_fault(uint32_t pc);
  void settle();
  uint64_t run_pass(uint64_t limit, bool counted, uc_err& err);
  void enter_halt(uint32_t dfsr_bits);
  void resume();
  void core_reset(bool system);
  void run(uint64_t max_instructions);
  bool wfe_before(uint32_t pc);
  uint32_t core_reg_read(uint32_t sel, bool& ok);
  bool core_reg_write(uint32_t sel, uint32_t value);
  bool debug_enabled() const { return dhcsr_ctrl & 1u; }
  // Waiting for the chip block (poll_wait.cpp).
  void core_io(bool write, uint32_t addr);
  uint64_t wait_for_block(uint64_t budget);
  bool stopped() const { return halted || reset_line || lockup; }
};

}  // namespace sim
