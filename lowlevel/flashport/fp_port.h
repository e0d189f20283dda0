// Layer flashport/: programming flash, linked only by the front ends that
// do it: algorithms run on the target through a debug access, or the
// partner plug-in's own flash operations.
//
// The flash port: a constant table of ten operations that erase, program,
// verify and blank-check a target's flash by running a flash algorithm in the
// target's RAM, and the registry that picks the table for an algorithm type
// and an adapter.
//
// Results: 1 for success, 0 for failure with the reason in last_error.
// A `progress` argument may be null; then no callback is made.
#pragma once

#include <cstdint>

#include "flash/source/framework/FlashAlgorithm.h"
#include "lowlevel/flash_progress.h"

struct uplevel;      // lowlevel/uplevel/uplevel.h
struct device_info;  // lowlevel/devdb/device.h

// Entries of a sector selection: nonzero = selected, index = sector number.
inline constexpr uint32_t FP_SELECT_ENTRIES = 512;

// Slot types, in slot order.
using fp_init_fn = int (*)(const uplevel* up, device_info* device, const char* driverPath);       // 1
using fp_loadDriver_fn = int (*)();                                                              // 2
using fp_blankCheckSectors_fn = int (*)(const uint32_t* select, uint32_t count,
                                        const flash_progress* progress);                         // 3
using fp_blankCheckRange_fn = int (*)(uint32_t addr, uint32_t length, const flash_progress* progress);  // 4
using fp_eraseSectors_fn = int (*)(const uint32_t* select, uint32_t count,
                                   const flash_progress* progress);                              // 5
using fp_eraseRange_fn = int (*)(uint32_t addr, uint32_t length, const flash_progress* progress);  // 6
using fp_eraseChip_fn = int (*)(const flash_progress* progress);                                 // 7
using fp_program_fn = int (*)(uint32_t firstSector, const uint8_t* data, uint32_t length,
                              const flash_progress* progress);                                   // 8
using fp_verify_fn = int (*)(uint32_t firstSector, const uint8_t* data, uint32_t length,
                             const flash_progress* progress);                                    // 9
using fp_readDriverInfo_fn = int (*)(FlashAlgorithm* out, const char* driverPath);               // 10

struct fp_port {
  fp_init_fn init;
  fp_loadDriver_fn loadDriver;
  fp_blankCheckSectors_fn blankCheckSectors;
  fp_blankCheckRange_fn blankCheckRange;
  fp_eraseSectors_fn eraseSectors;
  fp_eraseRange_fn eraseRange;
  fp_eraseChip_fn eraseChip;
  fp_program_fn program;
  fp_verify_fn verify;
  fp_readDriverInfo_fn readDriverInfo;
};

inline constexpr int FP_PORT_SLOT_COUNT = 10;
static_assert(sizeof(fp_port) == sizeof(void*) * FP_PORT_SLOT_COUNT,
              "fp_port is exactly ten operation pointers, without a name");

// Algorithm types of the registry: 0, the toolkit's own ELF format.
inline constexpr uint32_t FP_ALGO_ELF = 0;
inline constexpr uint32_t FP_ALGO_END = 3;  // algoType of the row that ends the registry

struct fp_port_entry {
  uint32_t algoType;
  const fp_port* table;  // null while the implementation is not in the library
};

extern const fp_port_entry fp_port_registry[];

// The ELF runner: runs toolkit-format algorithms through their ExecFunction.
extern const fp_port fp_port_elf;
// The partner bridge's: the partner plug-in's flash operations.
extern const fp_port fp_port_bridge;

// The table for an algorithm type: the first row of that type, except that an
// adapter whose name begins like "Mar-Lin" (four characters, any case) gets the
// partner bridge's. Null for a type without a row. Raises nothing.
const fp_port* fp_port_find(uint32_t algoType, const char* adapterName);

// Forget the ELF runner's module state (driver, target, loaded functions). For tests.
void fp_port_elf_reset();
