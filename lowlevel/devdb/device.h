// Layer devdb/: what the library knows of chips and of its installation:
// the device database's XML files and the toolkit configuration.
//
// The device database: a chip's file and the debugger file it names, read into
// the one process-wide device record.
#pragma once

#include <cstdint>

#include "lowlevel/debug_types.h"

// Flags of a memory block.
enum mem_flag : uint32_t {
  MEM_EXECUTE = 1,
  MEM_READ = 2,
  MEM_WRITE = 4,
  MEM_MAPPED = 8,  // reported for an address inside a block of the memory map
};

struct mem_block {
  const char* name;
  uint32_t addr;
  uint32_t size;  // bytes
  uint32_t flags;
};

// One TAP of a JTAG scan chain; the first is the one nearest TDO.
struct tap_info {
  const char* name;
  int32_t index;  // 0 for the first TAP
  uint32_t irLen;
  uint32_t irIdCode;
  uint32_t* expectedIds;
  uint8_t expectedIdCount;
  tap_info* next;  // the following TAP, null for the last
};

struct jtag_setting {
  int32_t supported;
  tap_info* taps;  // array of tapCount TAPs, also linked through next
  int32_t tapCount;
  int32_t selected;  // index of the target TAP
};

struct swd_setting {
  int32_t supported;
  int32_t reserved;
  uint32_t* expectedIds;
  uint8_t expectedIdCount;
};

// The debugger description of a core.
struct debug_setting {
  int32_t reserved;  // always 0
  const char* arch;  // core name, e.g. "Cortex-M3"
  jtag_setting* jtag;  // always present
  swd_setting* swd;    // always present
  reset_type resetType;
  int32_t hwResetSupported;
  int32_t softSysResetSupported;
  int32_t softVectResetSupported;
  uint32_t systemResetClkFreq;  // Hz, 0 when not given
};

inline constexpr int DEVICE_PATH_SIZE = 260;

// The device record. All fields are zero while no device is loaded. Texts point
// into the parsed documents and live exactly as long as the record.
struct device_info {
  const char* name;
  const char* vendor;
  const char* family;
  debug_setting* debugSetting;
  int32_t flashCount;
  mem_block* flashBlocks;
  int32_t ramCount;
  mem_block* ramBlocks;
  int32_t memMapCount;
  mem_block* memMapBlocks;  // followed by one all-zero entry
  int32_t loaderCount;
  char** loaderPaths;  // each a buffer of DEVICE_PATH_SIZE characters
};

// The one device record of the process (never null).
device_info* device_get();

// Load the chip named `chipName` (its file name without ".xml", found anywhere
// below configDir/devices, ignoring case) and its debugger file into the
// record. A previously loaded device is released first. 1 on success; else 0
// with last_error raised (12 file missing or unreadable, 13 debugger file
// missing or bad, 14 no or bad name, 15 chip file has bad setting) and the
// record left empty: a record is either fully loaded or all zero.
int device_load(const char* chipName);

// 1 while the record holds a fully loaded device.
int device_isLoaded();

// Free what the load allocated and zero every field. Safe on an empty record.
void device_release();

// Path of the chip file for `chipName` (the file's own spelling), into `result`
// (DEVICE_PATH_SIZE bytes). 1 when found below configDir/devices.
int device_findXml(char* result, const char* chipName);

// Reset the module for tests (same as device_release).
void devdb_reset();
