// Reading a debugger file into a debug_setting (internal to the device database).
#pragma once

#include <cstdint>
#include <vector>

#include <tinyxml.h>

#include "lowlevel/devdb/device.h"

// A debug_setting together with the storage its pointers refer to.
struct debug_setting_store {
  TiXmlDocument doc;
  debug_setting setting{};
  jtag_setting jtag{};
  swd_setting swd{};
  std::vector<tap_info> taps;
  std::vector<std::vector<uint32_t>> tapIds;
  std::vector<uint32_t> swdIds;
  std::vector<mem_block> memMap;  // the blocks and one all-zero entry
};

// Most IDs an ExpectedID list may hold (its count is 8 bits wide).
inline constexpr size_t EXPECTED_ID_MAX = 255;
// Widest instruction register the JTAG encoders handle.
inline constexpr uint32_t TAP_IR_LEN_MAX = 8;

// Parse the debugger file at `path` into `store`. 0 when it cannot be read or
// parsed, has no Debugger/Debug element, or holds a value the debug layers
// cannot use (an unreadable ExpectedID, more than 255 IDs in one list, a TAP's
// irLen outside 1..8).
int device_loadDebugSetting(const char* path, debug_setting_store& store);
