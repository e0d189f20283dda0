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

// Code addresses [lo, hi] that need a code hook (a breakpoint or a PC
// comparator may fire there); lo > hi covers every address.
struct CodeRange {
  uint64_t lo = 0, hi = 0;
  bool operator==(const CodeRange&) const = default;
};

// The core's state at a poll of a busy chip block (poll_wait.cpp): when two
// polls in a row find the same state, the core is in a pure wait loop.
struct PollSnapshot {
  bool valid = false;
  std::vector<uint32_t> regs;
  std::vector<uint8_t> ram;
};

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
  uc_hook block_hook = 0, intr_hook = 0, mem_hook = 0, bad_mem_hook = 0;
  std::vector<uc_hook> code_hooks;     // breakpoint addresses (or everything, with data watchpoints)
  std::vector<CodeRange> code_ranges;  // what code_hooks cover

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
  std::optional<uint32_t> resume_pc;  // a breakpoint at this PC does not fire on resume
  std::optional<uint32_t> breakpoint_pc;  // the core halted on a breakpoint here
  uint32_t pending_halt = 0;          // DFSR bits of a halt decided by a hook
  uint64_t slice_limit = 0, slice_executed = 0;  // the slice uc_emu_start is running
  // The pass of uc_emu_start under way: the block entered last (its
  // instructions counted on entry), how it runs and why it stopped.
  uint32_t block_addr = 0, block_size = 0, block_insns = 0;
  bool counted_pass = false;   // a code hook on every instruction stops exactly (steps, short slices)
  uint64_t pass_started = 0;   // instructions a counted pass let start
  bool slice_full = false;     // the next block does not fit the slice
  bool need_counted = false;   // ... nor a slice of its own: count the instructions out
  std::vector<CodeRange> stale_ranges;  // deleted hooks' ranges: drop the code of the next pass again
  bool trapped = false;        // an exception (BKPT, SVC, ...) ended the pass
  // Waiting for the chip block (poll_wait.cpp).
  bool poll_seen = false;      // the core read a peripheral while the block was busy
  bool io_touched = false;     // the core wrote a peripheral or read the PPB since the last poll
  PollSnapshot last_poll;
  uint64_t wait_ns = 0;        // modelled time spent waiting so, in all (Stats::core_wait_us)
  uint32_t dcrdr = 0, demcr = 0, dfsr = 0, hfsr = 0, cfsr = 0;
  uint32_t vtor = 0, aircr = 0, scr = 0, ccr = 0, shcsr = 0;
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
  void update_mem_hook();
  void reset_debug_blocks();
  void log_access(uint32_t addr, uint32_t size, bool write, uint32_t value, bool ok);

  // Run control (run.cpp).
  uint32_t count_insns(uint32_t addr, uint32_t size) const;
  void retire(uint64_t n);
  void unretire(uint64_t n);
  void sync_code_hooks(bool every_instruction);
  void drop_code(const std::vector<CodeRange>& ranges);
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
