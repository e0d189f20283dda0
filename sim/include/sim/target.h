// The simulated Cortex-M target: a bus with flash, SRAM, peripherals and the
// System Control Space, a core executed by Unicorn, halting debug as ARMv7-M
// and ARMv6-M define it, and the chip's flash controller.
//
// The core only runs inside advance(): nothing runs on its own, so the target
// is deterministic. Modelled time (flash busy bits) moves with executed
// instructions (one per cycle of the chip's clock) and with tick_time_us().
// A slice ends at the last translated block that fits its budget. A core that
// waits in a loop on a busy flash controller, changing nothing, idles until
// the operation completes (Stats::core_wait_us) instead of executing the loop.
// Not thread-safe: one thread drives a Target and its DebugPort.
//
// Faults are precise and taken as the architecture says: alignment faults
// (ARMv6-M: every unaligned halfword or word access; ARMv7-M: LDM, STM, PUSH,
// POP, LDRD, STRD and the exclusives, and every access with CCR.UNALIGN_TRP),
// bus errors of accesses to nothing, exception entry to the handler of the
// vector table with the frame stacked, exception return, VC_HARDERR halting on
// HardFault entry, lockup for a fault the HardFault handler cannot take, and
// the ARMv7-M fault status registers (CFSR, HFSR, BFAR). The Cortex-M0 is
// ARMv6-M: a Thumb-2 encoding it lacks (every 32-bit one but BL, MSR, MRS,
// DSB, DMB and ISB; CBZ, CBNZ and IT) takes HardFault. The Cortex-M3 honours
// CCR.DIV_0_TRP.
//
// Breakpoints as silicon takes them: an FPB or DWT PC comparator on the PC
// halts the core before the instruction, also the first one after a resume
// or a step (the debugger steps off with the comparator off); a BKPT
// instruction halts at itself each time it is run.
//
// Limits of the model: no interrupts (NVIC, SysTick, PendSV) and no MPU,
// WFI/WFE do not sleep, no bit-band aliases, no trace (the Cortex-M3's ITM
// and TPIU answer their identification only; no ETM).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/stats.h"

namespace sim {

struct TargetConfig {
  std::string chip;               // a name find_chip knows
  std::optional<CoreKind> core;   // needed where the chip leaves the core open
  std::string flash_file;         // optional: flash contents, loaded at start and written through
  int fpb_code_comparators = 0;   // 0: the core's own (M3 6, M0 4); else 1..15
  bool unalign_trap = false;      // Cortex-M3: CCR.UNALIGN_TRP set out of reset, as boot code may leave it
};

// One access the debugger made to the bus (through the MEM-AP).
struct BusAccess {
  uint32_t addr;
  uint32_t size;
  bool write;
  uint32_t value;  // written, or read (0 after a fault)
  bool ok;         // false: bus fault
};

class Target {
 public:
  // Throws std::invalid_argument for an unknown chip or a core the chip does
  // not have, std::runtime_error when the flash file cannot be used.
  explicit Target(const TargetConfig& config);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Debugger's view of the bus (through the MEM-AP). size is 1, 2 or 4 and the
  // address must be aligned to it; false = bus fault (nothing there, or misaligned).
  bool mem_read(uint32_t addr, uint32_t size, uint32_t& value);
  bool mem_write(uint32_t addr, uint32_t size, uint32_t value);

  void set_reset_line(bool asserted);       // nRST: held in reset while asserted
  void advance(uint64_t max_instructions);  // run a bounded slice if the core is running
  void tick_time_us(uint64_t us);           // modelled time passes (flash operations)
  uint64_t now_us() const;                  // the modelled clock: all the time that has passed

  // The bus-access log: off until enabled; holds at most kBusLogLimit entries
  // (later ones are counted in bus_log_dropped()).
  static constexpr size_t kBusLogLimit = 1u << 20;
  void enable_bus_log(bool on);
  const std::vector<BusAccess>& bus_log() const;
  uint64_t bus_log_dropped() const;
  void clear_bus_log();

  const ChipModel& chip() const;
  CoreKind core() const;
  bool halted() const;                      // in debug state (DHCSR.S_HALT)
  Stats& stats();
  Faults& faults();

  struct Impl;  // the simulator's own inside (sim/core)

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
