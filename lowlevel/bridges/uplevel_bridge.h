// The partner adapter bridge: the debug-access table for the adapter name
// "Mar-Lin", forwarding to the partner plug-in IMarlin's own table while the
// library keeps its caches, lists, state and lock, and the flash port that
// runs the plug-in's flash operations.
#pragma once

#include "lowlevel/bridges/plugin_flash_port.h"
#include "lowlevel/uplevel/uplevel.h"

extern const uplevel uplevel_bridge;

// The partner plug-in's file name, as the Windows build names it.
inline constexpr const char* PARTNER_LIBRARY = "IMarlin.dll";

// The plug-in's flash table while the plug-in is loaded, else null.
const plugin_flash_port* uplevel_bridge_flash_port();

// Whether the loaded plug-in still reaches its adapter: it answers a state
// poll with halted or running. False without a plug-in.
bool uplevel_bridge_adapterAnswers();

// Drops every cached memory block and reads the registers again, after
// something changed target memory behind the bridge (a flash algorithm).
void uplevel_bridge_freeCache();

// Disconnects nothing: forgets the plug-in (freeing its library) and the state. For tests.
void uplevel_bridge_reset();
