// The sector list of a flash driver's FlashDevice: sector numbers to addresses and sizes.
//
// The `sectors` array is read as runs: entry k {size, addr} starts a run of sectors of
// `size` bytes at offset `addr` from baseAddr, lasting until the offset where the next
// entry starts; the last run lasts until totalSize. The list ends at the first entry
// whose addr or size is FLASH_SECTOR_END, or after FLASH_MAX_SECTORS entries. Sectors
// are numbered from 0 in address order over all runs. A run that does not hold a whole
// number of its sectors holds the whole ones; an empty or descending run ends the list.
#pragma once

#include <cstdint>

#include "flash/source/framework/FlashAlgorithm.h"

// baseAddr + the offset of sector n; baseAddr + totalSize for n at or beyond the count.
uint32_t driver_info_sectorAddress(const FlashDevice* dev, uint32_t n);

// Size of sector n; beyond the last sector, the size of the last run (0 without runs).
uint32_t driver_info_sectorSize(const FlashDevice* dev, uint32_t n);

// Number of sectors up to the end of totalSize; `lastSize` (may be null) receives the
// size of the last run.
uint32_t driver_info_sectorCount(const FlashDevice* dev, uint32_t* lastSize);

// The largest sector size of the list.
uint32_t driver_info_maxSectorSize(const FlashDevice* dev);
