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

struct debug_lowlevel {
  const char* name;
  ll_init_fn init;
  ll_unload_fn unload;
  ll_open_fn open;
  ll_close_fn close;
  ll_readIdcode_fn readIdcode;
  ll_checkIdcode_fn checkIdcode;
  ll_powerUp_fn powerUp;
  ll_clearSticky_fn clearSticky;
  ll_writeMem8_fn writeMem8;
  ll_writeMem16_fn writeMem16;
  ll_writeMem32_fn writeMem32;
  ll_readMem8_fn readMem8;
  ll_readMem16_fn readMem16;
  ll_readMem32_fn readMem32;
  ll_getBlockSize_fn getBlockSize;
  ll_writeBlock_fn writeBlock;
  ll_readBlock_fn readBlock;
  ll_readCoreReg_fn readCoreReg;
  ll_writeCoreReg_fn writeCoreReg;
  ll_readCoreRegs_fn readCoreRegs;
  ll_writeCoreRegs_fn writeCoreRegs;
  ll_halt_fn halt;
  ll_isHalted_fn isHalted;
  ll_step_fn step;
  ll_run_fn run;
  ll_getHwBreakpointCount_fn getHwBreakpointCount;
  ll_setHwBreakpoint_fn setHwBreakpoint;
  ll_clearHwBreakpoint_fn clearHwBreakpoint;
  ll_hasHwBreakpoint_fn hasHwBreakpoint;
  ll_setSwBreakpoint_fn setSwBreakpoint;
  ll_clearSwBreakpoint_fn clearSwBreakpoint;
  ll_maskSwBreakpoints_fn maskSwBreakpoints;
  ll_reset_fn reset;
  ll_resetHalt_fn resetHalt;
  ll_pulseReset_fn pulseReset;
  ll_writeCoreRegQueued_fn writeCoreRegQueued;
  ll_flush_fn flush;
  ll_runQueued_fn runQueued;
  ll_readDhcsr_fn readDhcsr;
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

