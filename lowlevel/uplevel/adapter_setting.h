// The settings a front end passes to the debug access layer's init and keeps alive
// for the whole connection.
#pragma once

#include <cstdint>

#include "lowlevel/debug_types.h"

inline constexpr int ADAPTER_SETTING_NAME_SIZE = 256;

struct adapter_setting {
  char deviceName[ADAPTER_SETTING_NAME_SIZE];
  char adapterName[ADAPTER_SETTING_NAME_SIZE];  // a name of the adapter table
  uint32_t clock;        // Hz, the adapter clock for open
  debug_port port;
  reset_type resetType;
  int32_t ifCacheRom;    // cache read-only memory in the debug access layer
};
