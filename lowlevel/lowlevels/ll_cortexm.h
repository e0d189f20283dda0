// The Cortex-M debug-register sequences that every low level performs the same
// way over its own memory access: the FPB and software-breakpoint tables, the
// halt test and the reset-and-halt poll. Each low level keeps its own
// ll_breakpoints record and hands in its single memory accesses.
#pragma once

#include <cstdint>

#include "lowlevel/cortexm_regs.h"
#include "lowlevel/debug_types.h"

// MEM-AP access sizes (CSW bits 2:0).
inline constexpr uint32_t LL_SIZE_BYTE = 0, LL_SIZE_HALF = 1, LL_SIZE_WORD = 2;

// Limits of the breakpoint tables.
inline constexpr int LL_FPB_ENTRIES = 6;
inline constexpr int LL_SW_BREAKPOINTS = 1024;
// resetHalt: DHCSR reads at most, 1 ms apart.
inline constexpr int LL_HALT_POLL_READS = 1002;
// resetHalt: DHCSR reads between two looks at the debug port's sticky flags.
inline constexpr int LL_STICKY_CHECK_READS = 16;
// How long a reset line is held active.
inline constexpr uint32_t LL_RESET_PULSE_MS = 10;

struct ll_fpb_entry {
  bool used;
  uint32_t addr;
};

struct ll_sw_breakpoint {
  bool used;  // address 0 is a valid breakpoint address, so "free" is a flag
  uint32_t addr;
  uint16_t saved;
};

struct ll_breakpoints {
  uint8_t fpbCount;  // code comparators that FP_CTRL reported
  ll_fpb_entry fpb[LL_FPB_ENTRIES];
  ll_sw_breakpoint sw[LL_SW_BREAKPOINTS];
};

// A low level's single memory accesses, each sent at once, with the
// writeMem/readMem lane rules: the value written goes to the byte lane of
// address mod 4, the word read comes back shifted down by it. read is false
// when no reply came.
struct ll_memory {
  int (*write)(uint32_t size, uint32_t addr, uint32_t value);
  bool (*read)(uint32_t size, uint32_t addr, uint32_t* value);
};

// powerUp's FPB part: the comparator count from FP_CTRL bits 7-4, FP_CTRL
// enabled, and every comparator the unit reports cleared.
// 1 when `id` is one of the `count` expected IDs (none when `ids` is null).
int ll_id_listed(const uint32_t* ids, uint32_t count, uint32_t id);

int ll_fpb_powerUp(ll_breakpoints& bp, const ll_memory& mem);
uint32_t ll_fpb_count(const ll_breakpoints& bp);
int ll_fpb_has(const ll_breakpoints& bp, uint32_t addr);
int ll_fpb_set(ll_breakpoints& bp, const ll_memory& mem, uint32_t addr);
void ll_fpb_clear(ll_breakpoints& bp, const ll_memory& mem, uint32_t addr);

int ll_sw_set(ll_breakpoints& bp, const ll_memory& mem, uint32_t addr);
void ll_sw_clear(ll_breakpoints& bp, const ll_memory& mem, uint32_t addr);
void ll_sw_mask(const ll_breakpoints& bp, uint32_t addr, uint32_t count, uint8_t* buffer);

// DHCSR.S_HALT; a reply that never came is "not halted".
int ll_is_halted(const ll_memory& mem);
// The debug port's CTRL/STAT through the low level's clearSticky (which clears
// what it clears): 1 when it flags a failed access, with error_debugPort
// called; 0 when it does not, when the read itself failed (the adapter's error
// stands) or without a clearSticky.
int ll_debug_port_failed(uint32_t (*clear_sticky)());
// DEMCR with the reset catch, `reset` of the type, then DHCSR polled (at most
// 1,002 reads 1 ms apart, ending at once when a transfer fails, with 6 raised,
// or when the debug port flags a failed access, looked at through
// `clear_sticky` (may be null) every 16 reads, with 20 raised);
// DEMCR := demcr_after in every case. 1 when halted;
// 0 at once, without traffic, for a type other than 0, 1, 2.
int ll_reset_halt(const ll_memory& mem, void (*reset)(reset_type), reset_type type, uint32_t demcr_after,
                  uint32_t (*clear_sticky)());
// Types 1 and 2 of reset: the AIRCR write. Other types: nothing.
void ll_reset_software(const ll_memory& mem, reset_type type);

// The slots that a low level builds the same way over its single accesses `M`:
// the sized reads and writes of the table and the DHCSR run control.
template <const ll_memory& M>
struct ll_memory_slots {
  // The value read, whatever the read reported (the caller judges it).
  static uint32_t readValue(uint32_t size, uint32_t addr) {
    uint32_t v;
    M.read(size, addr, &v);
    return v;
  }
  static void writeMem8(uint32_t addr, uint32_t value) { M.write(LL_SIZE_BYTE, addr, value & 0xFF); }
  static void writeMem16(uint32_t addr, uint32_t value) { M.write(LL_SIZE_HALF, addr, value & 0xFFFF); }
  static void writeMem32(uint32_t addr, uint32_t value) { M.write(LL_SIZE_WORD, addr, value); }
  static uint32_t readMem8(uint32_t addr) { return readValue(LL_SIZE_BYTE, addr); }
  static uint32_t readMem16(uint32_t addr) { return readValue(LL_SIZE_HALF, addr); }
  static uint32_t readMem32(uint32_t addr) { return readValue(LL_SIZE_WORD, addr); }
  static void halt() { M.write(LL_SIZE_WORD, cortexm::DHCSR, cortexm::DHCSR_HALT); }
  static int isHalted() { return ll_is_halted(M); }
  static void step() { M.write(LL_SIZE_WORD, cortexm::DHCSR, cortexm::DHCSR_STEP); }
  static void run() { M.write(LL_SIZE_WORD, cortexm::DHCSR, cortexm::DHCSR_RUN); }
};
