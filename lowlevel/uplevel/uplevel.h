// Layer uplevel/: what the front ends drive: the Cortex-M debug access
// (connect, registers, cached memory, breakpoints, run control), its
// registries, and the generic implementation over a low level.
//
// The Cortex-M debug-access interface: one constant table of 35 operations per
// implementation, through which the front ends connect to a target and drive
// it, and the registry that picks the table by core name and adapter name.
//
// Register indices are the Cortex-M DCRSR numbers: 0-12 R0-R12, 13 SP, 14 LR,
// 15 PC, 16 xPSR, 17 MSP, 18 PSP, 20 the word of CONTROL, FAULTMASK, BASEPRI
// and PRIMASK. Results: 1 (or a value) for success, 0 for failure, with the
// reason in last_error where one is raised.
#pragma once

#include <cstdint>
#include <type_traits>

#include "lowlevel/uplevel/adapter_setting.h"
#include "lowlevel/lowlevels/debug_lowlevel.h"

struct device_info;  // lowlevel/devdb/device.h

// Connection state, as pollState reports it.
enum uplevel_state : uint32_t {
  UPLEVEL_DISCONNECTED = 0x54652514,  // initialised, not connected
  UPLEVEL_HALTED = 0x54641275,        // connected, core halted
  UPLEVEL_RUNNING = 0x35241846,       // connected, core running
};

// Why the core last stopped.
enum stop_reason : uint32_t {
  STOP_NONE = 0,
  STOP_STEP = 1,
  STOP_BREAK = 2,          // the core halted by itself after a run
  STOP_HALT_REQUEST = 3,
  STOP_RESET = 4,
};

// Access kinds of a watchpoint.
enum watch_access : int32_t {
  WATCH_READ = 0,
  WATCH_WRITE = 1,
  WATCH_READ_WRITE = 2,
};

struct watchpoint {
  uint32_t addr;
  uint32_t size;      // bytes; 0 marks a free entry
  int32_t reserved;   // not used
  int32_t access;     // watch_access
};

// Result of queryBreakpoint.
enum breakpoint_query : int32_t {
  BP_INSERTED = 0,
  BP_LIFTED = 1,
  BP_NONE = 2,
};

// Words of a register block (readRegBlock).
inline constexpr int UPLEVEL_REG_WORDS = 22;

// Slot types, in slot order.
using up_init_fn = int (*)(device_info* device, adapter_setting* setting);             // 1
using up_connect_fn = int (*)();                                                       // 2
using up_disconnect_fn = void (*)(int32_t runAfter);                                   // 3
using up_resetHalt_fn = void (*)();                                                    // 4
using up_readReg_fn = uint32_t (*)(uint32_t index);                                    // 5
using up_writeReg_fn = void (*)(uint32_t index, uint32_t value);                       // 6
using up_readRegBlock_fn = void (*)(uint32_t* block);                                  // 7
using up_writeRegBlock_fn = void (*)(const uint32_t* block);                           // 8
using up_writeMemRaw_fn = void (*)(uint32_t addr, const uint8_t* data, uint32_t len);  // 9
using up_readMemRaw_fn = void (*)(uint32_t addr, uint8_t* buffer, uint32_t len);       // 10
using up_readMem_fn = void (*)(uint32_t addr, uint8_t* buffer, uint32_t len);          // 11
using up_writeMem_fn = void (*)(uint32_t addr, const uint8_t* data, uint32_t len);     // 12
using up_queryBreakpoint_fn = int (*)(uint32_t addr);                                  // 13
using up_setBreakpoint_fn = int (*)(uint32_t addr);                                    // 14
using up_clearBreakpoint_fn = void (*)(uint32_t addr);                                 // 15
using up_clearAllBreakpoints_fn = void (*)();                                          // 16
using up_insertBreakpoint_fn = int (*)(uint32_t addr);                                 // 17
using up_liftBreakpoint_fn = void (*)(uint32_t addr);                                  // 18
using up_liftAllBreakpoints_fn = void (*)();                                           // 19
using up_queryWatchpoint_fn = int (*)(const watchpoint* w);                            // 20
using up_setWatchpoint_fn = int (*)(const watchpoint* w);                              // 21
using up_clearWatchpoint_fn = void (*)(const watchpoint* w);                           // 22
using up_clearAllWatchpoints_fn = void (*)();                                          // 23
using up_insertAllWatchpoints_fn = int (*)();                                          // 24
using up_setWatchpointIndexed_fn = int (*)(const watchpoint* w, uint32_t* index);      // 25
using up_clearWatchpointAt_fn = int (*)(uint32_t index);                               // 26
using up_step_fn = void (*)();                                                         // 27
using up_run_fn = uint32_t (*)();                                                      // 28
using up_halt_fn = void (*)();                                                         // 29
using up_runUntilHalted_fn = void (*)();                                               // 30
using up_runToAddress_fn = int (*)(uint32_t addr);                                     // 31
using up_pollState_fn = uint32_t (*)();                                                // 32
using up_getStopReason_fn = uint32_t (*)();                                            // 33
using up_poll_fn = void (*)();
using up_runWithPoll_fn = void (*)(up_poll_fn poll);                                   // 34
using up_getLowlevel_fn = const debug_lowlevel* (*)();                                 // 35

// The table: 35 operations, no name. Lengths are in bytes, addresses 32-bit
// target addresses. Every buffer belongs to the caller and is used only
// during the call; the table keeps the device record and the setting given to
// `init` (owned by the front end, alive until the connection ends). "Locked"
// operations take the process-wide lock in the generic table and the bridges.
// Every slot is set in the generic table and the bridges; 25 and 26 may be
// null elsewhere, and callers that use them test them first. While
// disconnected, operations return their failure value or do nothing.
struct uplevel {
  // --- Connection ---
  // 1: keeps the device and the setting, picks the low level by (core,
  // adapter, port). 1/0.
  up_init_fn init;
  // 2: loads the plug-in, opens the adapter, checks the IDCODE, powers the
  // debug port up, halts, then resets and halts the core. 1/0.
  up_connect_fn connect;
  // 3, locked: clears breakpoints and watchpoints and closes the adapter; with
  // runAfter set the target runs from reset, else it stays as it was.
  up_disconnect_fn disconnect;
  // 4, locked: resets the target and halts it at the reset vector.
  up_resetHalt_fn resetHalt;

  // --- Core registers (DCRSR numbers, see above) ---
  // 5: the register's value; 0 when the core is not halted.
  up_readReg_fn readReg;
  // 6: writes the register.
  up_writeReg_fn writeReg;
  // 7: fills UPLEVEL_REG_WORDS words: R0-R15, xPSR, MSP, PSP, the special word.
  up_readRegBlock_fn readRegBlock;
  // 8: writes the registers from such a block.
  up_writeRegBlock_fn writeRegBlock;

  // --- Memory ---
  // 9, 10: uncached transfers of `len` bytes at any alignment, through the
  // low level's single and block accesses.
  up_writeMemRaw_fn writeMemRaw;
  up_readMemRaw_fn readMemRaw;
  // 11, locked: a read through the memory cache (by the device's memory
  // attributes); inserted software breakpoints read as the saved halfwords.
  up_readMem_fn readMem;
  // 12, locked: a write that updates the cache and the target.
  up_writeMem_fn writeMem;

  // --- Breakpoints: set/clear decide whether one exists; insert/lift whether
  // it is in the target now ---
  // 13: 0 inserted, 1 lifted, 2 none (also where none is possible). No lock.
  up_queryBreakpoint_fn queryBreakpoint;
  // 14, locked: 1 when a breakpoint exists at the address afterwards.
  up_setBreakpoint_fn setBreakpoint;
  // 15, locked: takes it out of the target when inserted and forgets it.
  up_clearBreakpoint_fn clearBreakpoint;
  // 16, locked: clears every breakpoint.
  up_clearAllBreakpoints_fn clearAllBreakpoints;
  // 17, locked: puts a lifted breakpoint back in the target. 1/0.
  up_insertBreakpoint_fn insertBreakpoint;
  // 18, locked: takes an inserted breakpoint out of the target, keeping it known.
  up_liftBreakpoint_fn liftBreakpoint;
  // 19, locked: lifts every inserted breakpoint.
  up_liftAllBreakpoints_fn liftAllBreakpoints;

  // --- Watchpoints: DWT comparators 0-3 (entries up to 15 in the table) ---
  // 20, locked: 1 when a comparator holds the same addr, size and access.
  up_queryWatchpoint_fn queryWatchpoint;
  // 21, locked: programs a free comparator (size a power of two up to 32768
  // bytes after rounding up). 1/0.
  up_setWatchpoint_fn setWatchpoint;
  // 22, locked: frees the comparator that holds the watchpoint.
  up_clearWatchpoint_fn clearWatchpoint;
  // 23, locked: frees every comparator.
  up_clearAllWatchpoints_fn clearAllWatchpoints;
  // 24: programs every kept watchpoint again (after a reset). 1. No lock.
  up_insertAllWatchpoints_fn insertAllWatchpoints;
  // 25, locked, may be null: as setWatchpoint, and stores the comparator
  // index in `*index` when it programs one.
  up_setWatchpointIndexed_fn setWatchpointIndexed;
  // 26, locked, may be null: frees comparator `index` (0-14). 1/0.
  up_clearWatchpointAt_fn clearWatchpointAt;

  // --- Run control ---
  // 27, locked: one instruction, stepping over a breakpoint at the PC.
  up_step_fn step;
  // 28: lets the core run (first stepping over a breakpoint at the PC) and
  // returns at once: nonzero once it runs.
  up_run_fn run;
  // 29, locked: halts the core.
  up_halt_fn halt;
  // 30, locked between polls: runs and waits until the core halts.
  up_runUntilHalted_fn runUntilHalted;
  // 31, locked between polls: runs until the core reaches the address or
  // halts. 1/0.
  up_runToAddress_fn runToAddress;
  // 32, locked: the connection state (uplevel_state).
  up_pollState_fn pollState;
  // 33: why the core last stopped (stop_reason). No lock.
  up_getStopReason_fn getStopReason;
  // 34, locked between polls: runs until the core halts, calling `poll` (may
  // be null) between the checks.
  up_runWithPoll_fn runWithPoll;
  // 35: the low level of the connection; null where there is none (bridges).
  up_getLowlevel_fn getLowlevel;
};

inline constexpr int UPLEVEL_SLOT_COUNT = 35;
static_assert(std::is_standard_layout_v<uplevel>);
static_assert(sizeof(uplevel) == sizeof(void*) * UPLEVEL_SLOT_COUNT,
              "uplevel is exactly 35 operation pointers, without a name");

// One registry row. The registry ends with a row whose core name is null.
struct uplevel_entry {
  const char* core;       // a debug setting's arch, e.g. "Cortex-M3"
  const char* adapter;    // an adapter name, e.g. "ZulinkEx"
  const uplevel* table;   // null while the implementation is not in the library
  unsigned variants = 0;  // programs the row serves (variant_bit), 0 for all
};

// The rows of all three programs (lowlevel/registry/), overrides marked.
extern const uplevel_entry uplevel_registry[];

// The table of the first row (of the rows of the program's library variant)
// whose adapter and core names both equal the given
// ones exactly (case counts). Null when no row matches, when the matching row
// has no table, or when either name is null. Raises nothing.
const uplevel* uplevel_find(const char* adapterName, const char* coreName);
