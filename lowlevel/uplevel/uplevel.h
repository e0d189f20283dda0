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

// The table. Slots 25 and 26 may be null in implementations other than the
// generic one; callers that use them test them first.
struct uplevel {
  up_init_fn init;
  up_connect_fn connect;
  up_disconnect_fn disconnect;
  up_resetHalt_fn resetHalt;
  up_readReg_fn readReg;
  up_writeReg_fn writeReg;
  up_readRegBlock_fn readRegBlock;
  up_writeRegBlock_fn writeRegBlock;
  up_writeMemRaw_fn writeMemRaw;
  up_readMemRaw_fn readMemRaw;
  up_readMem_fn readMem;
  up_writeMem_fn writeMem;
  up_queryBreakpoint_fn queryBreakpoint;
  up_setBreakpoint_fn setBreakpoint;
  up_clearBreakpoint_fn clearBreakpoint;
  up_clearAllBreakpoints_fn clearAllBreakpoints;
  up_insertBreakpoint_fn insertBreakpoint;
  up_liftBreakpoint_fn liftBreakpoint;
  up_liftAllBreakpoints_fn liftAllBreakpoints;
  up_queryWatchpoint_fn queryWatchpoint;
  up_setWatchpoint_fn setWatchpoint;
  up_clearWatchpoint_fn clearWatchpoint;
  up_clearAllWatchpoints_fn clearAllWatchpoints;
  up_insertAllWatchpoints_fn insertAllWatchpoints;
  up_setWatchpointIndexed_fn setWatchpointIndexed;
  up_clearWatchpointAt_fn clearWatchpointAt;
  up_step_fn step;
  up_run_fn run;
  up_halt_fn halt;
  up_runUntilHalted_fn runUntilHalted;
  up_runToAddress_fn runToAddress;
  up_pollState_fn pollState;
  up_getStopReason_fn getStopReason;
  up_runWithPoll_fn runWithPoll;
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
