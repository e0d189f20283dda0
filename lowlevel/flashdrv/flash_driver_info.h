// Layer flashdrv/: a toolkit-format flash driver file as data: its record
// and the sector geometry of that record, for the flash port and the
// flash programmer.
//
// Reading the FlashAlgorithm record of a toolkit-format flash driver file.
#pragma once

#include "flash/source/framework/FlashAlgorithm.h"

// Read the ".driver_info" record of the driver file at `path` into `out`.
// 1 on success. 0 with 31 raised when the file cannot be opened or is no valid
// ELF file; 0 with 32 raised when ".driver_info" is missing, shorter than the
// record, or describes a layout the flash port cannot use (see
// driver_info_isUsable). The file is closed in every case.
int fp_port_elf_readDriverInfo(FlashAlgorithm* out, const char* path);

// 1 when the record's geometry can be walked safely: a nonzero page size, and
// sector runs before the end entry that have nonzero sizes, start inside the
// flash, come in ascending order and each hold a whole number of sectors (so no
// sector is larger than the flash, and together they never pass its end).
int driver_info_isUsable(const FlashAlgorithm* algo);
