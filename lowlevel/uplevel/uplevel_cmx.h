// The generic Cortex-M debug access over a debug_lowlevel table: connect and
// reset, a register cache and a memory cache of 128-byte blocks, software and
// hardware breakpoints, DWT watchpoints and run control.
//
// One connection per process: the module state is process-wide, and the
// operations that reach the adapter take the process-wide recursive lock
// (platform/lock.h), so that one thread may poll a running core while another
// reads memory or halts it.
#pragma once

#include <cstdint>

#include "lowlevel/uplevel/uplevel.h"

extern const uplevel uplevel_cmx;

// Memory flags (MEM_EXECUTE, MEM_READ, MEM_WRITE, MEM_MAPPED) of the first
// device block that holds `addr`: the flash blocks, then the RAM blocks, then
// the memory map (with MEM_MAPPED added). 0 when none holds it or no device
// is bound.
uint32_t uplevel_cmx_memAttr(uint32_t addr);

// After a halt, step or reset: drop the memory cache by the setting's
// ifCacheRom and read all registers into the register cache. Nothing while
// disconnected.
void uplevel_cmx_refresh();

// Free cached blocks: with `all` 0 the read-only code blocks (flash) stay.
void uplevel_cmx_dropCache(int32_t all);

// Free every cached block.
void uplevel_cmx_freeCache();

// Back to the state at load: nothing bound, every cache and list empty. The
// adapter is not touched. For tests.
void uplevel_cmx_reset();
