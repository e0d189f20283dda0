// The RDI driver's ST-Link bridge: the debug-access table for the adapter name
// "ST-Link", forwarding to the table that the outside library ISTlink offers
// through getDebugInterface.
#pragma once

#include "lowlevel/uplevel/uplevel.h"

extern const uplevel uplevel_stlink;

// The outside library's file name, as the Windows build names it.
inline constexpr const char* STLINK_LIBRARY = "ISTlink.dll";

// Entry point of the outside library.
using stlink_getDebugInterface_fn = const uplevel* (*)();

int st_link_bridge_init(device_info* device, adapter_setting* setting);
int st_link_bridge_connect();

// Back to the state at load: the outside library freed, every list empty. For tests.
void stlink_bridge_reset();
