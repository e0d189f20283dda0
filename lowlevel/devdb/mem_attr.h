// What a device's memory blocks allow at an address: the lookup and the range
// helpers that every debug access (the generic one and the bridges) shares.
#pragma once

#include <cstdint>

#include "lowlevel/devdb/device.h"

// Flags of the block holding `addr` (flash, RAM, then the memory map with
// MEM_MAPPED added) and, in *end, the first address past that block (2^32 for
// a block reaching the top; addr + 1 where no block holds addr). 0 without a
// device or block.
uint32_t mem_attr(const device_info* dev, uint32_t addr, uint64_t* end);
uint32_t mem_attr(const device_info* dev, uint32_t addr);

// Bytes readable from `addr` on, at most `len`, across adjacent readable blocks.
uint32_t mem_readablePrefix(const device_info* dev, uint32_t addr, uint32_t len);

// Bytes from addr to the end of the address space, at most len: no transfer
// wraps around to address 0.
uint32_t mem_clampLen(uint32_t addr, uint32_t len);

// Read-only code: executable and readable, neither writable nor memory-mapped.
bool mem_isCodeRom(uint32_t flags);
