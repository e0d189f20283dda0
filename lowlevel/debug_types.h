// Enumerations shared by the device database, the debug access layers and the front ends.
#pragma once

#include <cstdint>

// Debug port of a connection.
enum debug_port : int32_t {
  PORT_SWD = 0,
  PORT_JTAG = 1,
};

// Kind of target reset. The IDE drivers' settings add 3 (the device's own
// choice), which they resolve to the debug setting's resetType before use.
enum reset_type : int32_t {
  RESET_HARDWARE = 0,
  RESET_VECTOR = 1,
  RESET_SYSTEM = 2,
};
