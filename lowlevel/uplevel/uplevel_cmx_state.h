// Module state of the generic Cortex-M debug access, shared by its source
// files (uplevel_cmx_*.cpp) and, to check the memory cache's node list, by
// its model test; by nothing else. uplevel_cmx.cpp owns it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "lowlevel/devdb/device.h"
#include "lowlevel/uplevel/uplevel.h"
#include "platform/lock.h"

inline constexpr uint32_t CMX_BLOCK_SIZE = 128;
inline constexpr uint32_t CMX_WATCHPOINTS = 15;  // table entries
inline constexpr uint32_t CMX_DWT_MAX = 4;       // comparators the table may use

using cmx_block = std::array<uint8_t, CMX_BLOCK_SIZE>;

// How far the register block can be trusted: not at all (never read, or its
// last read failed: it is read again before use), read but the debug port not
// yet asked whether it refused one of those accesses, or known.
enum cmx_regs_state { CMX_REGS_UNKNOWN, CMX_REGS_UNCHECKED, CMX_REGS_KNOWN };

struct cmx_state {
  uplevel_state state = UPLEVEL_DISCONNECTED;
  stop_reason stopReason = STOP_NONE;
  adapter_setting* setting = nullptr;  // the caller's, kept while bound
  device_info* device = nullptr;       // the caller's, kept while bound
  const debug_lowlevel* lowlevel = nullptr;
  int32_t haltRequested = 0;
  uint32_t regs[UPLEVEL_REG_WORDS] = {};
  cmx_regs_state regsState = CMX_REGS_UNKNOWN;
  // Memory cache, ordered by the last address each node stands for: a node
  // with a block is one cached 128-byte aligned block, a node without one an
  // uncached gap reaching back to the previous node. The last key is always
  // 0xFFFFFFFF once the cache is in use.
  std::map<uint32_t, std::unique_ptr<cmx_block>> cache;
  // Breakpoints by address: 0 inserted, 1 lifted.
  std::map<uint32_t, int32_t> swBreakpoints;
  std::map<uint32_t, int32_t> hwBreakpoints;
  watchpoint watchpoints[CMX_WATCHPOINTS] = {};
  uint32_t dwtCount = CMX_DWT_MAX;  // comparators the core has, at most 4
};

extern cmx_state g_cmx;

using cmx_guard = std::lock_guard<std::recursive_mutex>;
inline std::recursive_mutex& cmx_lock() { return platform::process_lock(); }

inline bool cmx_connected() { return g_cmx.state != UPLEVEL_DISCONNECTED && g_cmx.lowlevel != nullptr; }

// Operations of the other source files that the table and their neighbours use.
int cmx_init(device_info* device, adapter_setting* setting);
int cmx_connect();
void cmx_disconnect(int32_t runAfter);
void cmx_resetHalt();
const debug_lowlevel* cmx_getLowlevel();

uint32_t cmx_readReg(uint32_t index);
void cmx_writeReg(uint32_t index, uint32_t value);
void cmx_readRegBlock(uint32_t* block);
void cmx_writeRegBlock(const uint32_t* block);
void cmx_writeMemRaw(uint32_t addr, const uint8_t* data, uint32_t len);
void cmx_readMemRaw(uint32_t addr, uint8_t* buffer, uint32_t len);
void cmx_readMem(uint32_t addr, uint8_t* buffer, uint32_t len);
void cmx_writeMem(uint32_t addr, const uint8_t* data, uint32_t len);

int cmx_queryBreakpoint(uint32_t addr);
int cmx_setBreakpoint(uint32_t addr);
void cmx_clearBreakpoint(uint32_t addr);
void cmx_clearAllBreakpoints();
int cmx_insertBreakpoint(uint32_t addr);
void cmx_liftBreakpoint(uint32_t addr);
void cmx_liftAllBreakpoints();
int cmx_queryWatchpoint(const watchpoint* w);
int cmx_setWatchpoint(const watchpoint* w);
void cmx_clearWatchpoint(const watchpoint* w);
void cmx_clearAllWatchpoints();
int cmx_insertAllWatchpoints();
int cmx_setWatchpointIndexed(const watchpoint* w, uint32_t* index);
int cmx_clearWatchpointAt(uint32_t index);

void cmx_step();
uint32_t cmx_run();
void cmx_halt();
void cmx_runUntilHalted();
int cmx_runToAddress(uint32_t addr);
uint32_t cmx_pollState();
uint32_t cmx_getStopReason();
void cmx_runWithPoll(up_poll_fn poll);

// Reads the number of DWT comparators from the core (at most 4).
void cmx_readDwtCount();
