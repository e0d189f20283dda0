// Layer lowlevels/: one low level per adapter family and port: the debug
// port, MEM-AP and Cortex-M debug-register sequences over that family's
// encoder, the sequences they share, and the registry that picks one.
//
// The per-adapter low-level interface: one constant table of 40 operations per
// adapter family and debug port, and the registry that picks the table for a
// connection by core name, adapter name and port.
//
// Every slot has its own function type. A null slot means that the low level
// does not offer the operation; callers of the optional slots (35, 36, 39, 40)
// test them first. Results: 1 or a value means success, 0 failure; failures
// also leave a reason in last_error where the low level says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lowlevel/debug_types.h"  // debug_port, reset_type

struct debug_setting;  // lowlevel/devdb: the debugger description of a core

// Register block of readCoreRegs/writeCoreRegs: words 0-15 R0-R15, 16 xPSR,
// 17 MSP, 18 PSP, 19 the word of DCRSR selector 20 (CONTROL, FAULTMASK,
// BASEPRI, PRIMASK), 20 and 21 extra.
inline constexpr int LL_REG_BLOCK_WORDS = 22;

// Slot types, in slot order.
using ll_init_fn = int (*)(const debug_setting* setting);                      // 1
using ll_unload_fn = int (*)();                                                // 2
using ll_open_fn = int (*)(uint32_t clock_hz);                                 // 3
using ll_close_fn = void (*)();                                                // 4
using ll_readIdcode_fn = uint32_t (*)();                                       // 5
using ll_checkIdcode_fn = int (*)();                                           // 6
using ll_powerUp_fn = int (*)();                                               // 7
using ll_clearSticky_fn = uint32_t (*)();                                      // 8
using ll_writeMem8_fn = void (*)(uint32_t addr, uint32_t value);               // 9
using ll_writeMem16_fn = void (*)(uint32_t addr, uint32_t value);              // 10
using ll_writeMem32_fn = void (*)(uint32_t addr, uint32_t value);              // 11
using ll_readMem8_fn = uint32_t (*)(uint32_t addr);                            // 12
using ll_readMem16_fn = uint32_t (*)(uint32_t addr);                           // 13
using ll_readMem32_fn = uint32_t (*)(uint32_t addr);                           // 14
using ll_getBlockSize_fn = uint32_t (*)();                                     // 15
using ll_writeBlock_fn = void (*)(uint32_t addr, const uint8_t* data, uint32_t count);  // 16
using ll_readBlock_fn = void (*)(uint32_t addr, uint32_t* words, uint32_t count);       // 17
using ll_readCoreReg_fn = uint32_t (*)(uint32_t selector);                     // 18
using ll_writeCoreReg_fn = void (*)(uint32_t selector, uint32_t value);        // 19
using ll_readCoreRegs_fn = void (*)(uint32_t* block);                          // 20
using ll_writeCoreRegs_fn = void (*)(const uint32_t* block);                   // 21
using ll_halt_fn = void (*)();                                                 // 22
using ll_isHalted_fn = int (*)();                                              // 23
using ll_step_fn = void (*)();                                                 // 24
using ll_run_fn = void (*)();                                                  // 25
using ll_getHwBreakpointCount_fn = uint32_t (*)();                             // 26
using ll_setHwBreakpoint_fn = int (*)(uint32_t addr);                          // 27
using ll_clearHwBreakpoint_fn = void (*)(uint32_t addr);                       // 28
using ll_hasHwBreakpoint_fn = int (*)(uint32_t addr);                          // 29
using ll_setSwBreakpoint_fn = int (*)(uint32_t addr);                          // 30
using ll_clearSwBreakpoint_fn = void (*)(uint32_t addr);                       // 31
using ll_maskSwBreakpoints_fn = void (*)(uint32_t addr, uint32_t count, uint8_t* buffer);  // 32
using ll_reset_fn = void (*)(reset_type type);                                 // 33
using ll_resetHalt_fn = int (*)(reset_type type);                              // 34
using ll_pulseReset_fn = void (*)(uint32_t flags);                             // 35
using ll_writeCoreRegQueued_fn = void (*)(uint32_t selector, uint32_t value);  // 36
using ll_flush_fn = void (*)();                                                // 37
using ll_runQueued_fn = void (*)();                                            // 38
using ll_readDhcsr_fn = void (*)();                                            // 39
using ll_readQueued_fn = void (*)(uint32_t count, uint32_t* words);            // 40

// The 40 operations, in slot order. Addresses are 32-bit target addresses and
// values unsigned 32-bit. Every buffer belongs to the caller and is used only
// during the call; no slot keeps a pointer except `init` (the setting).
// "Queued" slots put a request in the shared command buffer without sending;
// any later slot that sends takes it along, in order.
struct debug_lowlevel {
  const char* name;  // the table's own name, e.g. "zulinkex swd debug lowlevel"

  // --- Connection ---
  // 1: binds the device's debugger description (owned by the device database,
  // kept until the next init) and loads the adapter's plug-in; resets the
  // breakpoint tables and the command buffer. 1, or 0 when the plug-in cannot be loaded.
  ll_init_fn init;
  // 2: frees the plug-in and clears its entry points. Same in every table.
  ll_unload_fn unload;
  // 3: connects the adapter at the clock (Hz) and selects the table's port. 1/0.
  ll_open_fn open;
  // 4: ends the adapter connection.
  ll_close_fn close;
  // 5: the debug port's IDCODE (JTAG: the target TAP's; SWD: DP register 0).
  ll_readIdcode_fn readIdcode;
  // 6: 1 when the IDCODE read now is one of the setting's expected IDs.
  ll_checkIdcode_fn checkIdcode;
  // 7: clears sticky errors, powers the debug and system domains up, counts,
  // enables and clears the FPB comparators. 1/0.
  ll_powerUp_fn powerUp;
  // 8: the DP CTRL/STAT value read; sticky bits (0x32) found set are cleared
  // (the Marlin low level only reads).
  ll_clearSticky_fn clearSticky;

  // --- Single memory accesses: one bus access of 1, 2 or 4 bytes ---
  // 9-11: writes the value, placed in its byte lane (address mod 4).
  ll_writeMem8_fn writeMem8;
  ll_writeMem16_fn writeMem16;
  ll_writeMem32_fn writeMem32;
  // 12-14: the word of the access shifted right by 8 x (address mod 4); the
  // caller keeps the low 8 or 16 bits.
  ll_readMem8_fn readMem8;
  ll_readMem16_fn readMem16;
  ll_readMem32_fn readMem32;

  // --- Block memory accesses: words with address auto-increment ---
  // 15: the largest block in bytes (512, 1024 or 64 by adapter family). Callers
  // never let a writeBlock cross a multiple of it.
  ll_getBlockSize_fn getBlockSize;
  // 16: writes `count` bytes (a multiple of 4) from `data` to a word-aligned
  // address; nothing for 0.
  ll_writeBlock_fn writeBlock;
  // 17: reads `count` bytes (a multiple of 4, so count / 4 words) from a
  // word-aligned address into `words`; nothing for 0.
  ll_readBlock_fn readBlock;

  // --- Core registers (DCRSR selectors 0-18 and 20; the core halted) ---
  // 18: the register's value.
  ll_readCoreReg_fn readCoreReg;
  // 19: writes the register.
  ll_writeCoreReg_fn writeCoreReg;
  // 20: reads selectors 0-18 and 20 into words 0-19 of a block of at least
  // LL_REG_BLOCK_WORDS words (the SWD low levels also write words 20 and 21).
  ll_readCoreRegs_fn readCoreRegs;
  // 21: writes selectors 0-18 and 20 from words 0-19 of the block.
  ll_writeCoreRegs_fn writeCoreRegs;

  // --- Run control (DHCSR) ---
  ll_halt_fn halt;          // 22: requests a halt
  ll_isHalted_fn isHalted;  // 23: 1 when DHCSR.S_HALT is set, else 0
  ll_step_fn step;          // 24: single-steps a halted core
  ll_run_fn run;            // 25: lets the core run

  // --- Breakpoints: FPB comparators and BKPT halfwords in RAM or flash ---
  // 26: the FPB code comparators that powerUp found.
  ll_getHwBreakpointCount_fn getHwBreakpointCount;
  // 27: 1 when a comparator holds the address (already or now); 0 when none is free.
  ll_setHwBreakpoint_fn setHwBreakpoint;
  // 28: frees and clears the comparator that holds the address.
  ll_clearHwBreakpoint_fn clearHwBreakpoint;
  // 29: 1 when a comparator holds the address.
  ll_hasHwBreakpoint_fn hasHwBreakpoint;
  // 30: saves the halfword at the address and writes BKPT there; 0 when the
  // table (LL_SW_BREAKPOINTS entries) is full.
  ll_setSwBreakpoint_fn setSwBreakpoint;
  // 31: writes the saved halfword back and frees the entry.
  ll_clearSwBreakpoint_fn clearSwBreakpoint;
  // 32: in `buffer`, `count` bytes read from `addr`, puts each software
  // breakpoint's saved halfword in place of its BKPT.
  ll_maskSwBreakpoints_fn maskSwBreakpoints;

  // --- Resets ---
  // 33: resets the target of the given kind without halting it.
  ll_reset_fn reset;
  // 34: resets with reset vector catch and waits for the halt: 1 halted, 0 not
  // (at once for a kind other than 0, 1, 2).
  ll_resetHalt_fn resetHalt;
  // 35, may be null: bit 0 drives the reset line active, bit 1 waits and releases it.
  ll_pulseReset_fn pulseReset;

  // --- Queued operations: callers test 36 before use ---
  // 36, may be null: queues a core register write (selector, value).
  ll_writeCoreRegQueued_fn writeCoreRegQueued;
  // 37: sends everything queued.
  ll_flush_fn flush;
  // 38: queues the DHCSR run write.
  ll_runQueued_fn runQueued;
  // 39, may be null: queues a DHCSR read (4 reply bytes).
  ll_readDhcsr_fn readDhcsr;
  // 40, may be null: receives `count` reply bytes into count / 4 `words`.
  ll_readQueued_fn readQueued;
};

inline constexpr int LL_SLOT_COUNT = 40;
static_assert(std::is_standard_layout_v<debug_lowlevel>);
static_assert(sizeof(debug_lowlevel) == sizeof(void*) * (1 + LL_SLOT_COUNT),
              "debug_lowlevel is a name and exactly 40 operation pointers");

// One registry row. The registry ends with {nullptr, nullptr, 2, nullptr}.
struct lowlevel_entry {
  const char* arch;     // core name, e.g. "Cortex-M3"
  const char* adapter;  // adapter name, e.g. "ZulinkEx"
  int port;             // debug_port
  const debug_lowlevel* table;
};

extern const lowlevel_entry lowlevel_registry[];

// The table for (core, adapter, port): exact, case-sensitive names; the first
// matching row wins. Null for a null name or when no row matches.
const debug_lowlevel* lowlevel_find(const char* arch, const char* adapter, int port);

