// The partner plug-in's flash interface: five operations on the target's
// flash, run by the plug-in through a flash algorithm of its own. Each returns
// 1 when done and 0 when failed.
#pragma once

#include <cstdint>

using pfp_init_fn = int (*)(const char* flashDir);  // the toolkit's flash folder
using pfp_eraseSector_fn = int (*)(uint32_t addr);
using pfp_eraseChip_fn = int (*)();
using pfp_program_fn = int (*)(uint32_t addr, uint32_t size, const void* data);
using pfp_read_fn = int (*)(uint32_t addr, uint32_t size, void* buffer);

struct plugin_flash_port {
  pfp_init_fn init;
  pfp_eraseSector_fn eraseSector;
  pfp_eraseChip_fn eraseChip;
  pfp_program_fn program;
  pfp_read_fn read;
};

// The partner plug-in's entry points, bound by name.
struct uplevel;
using plugin_getUplevel_fn = uplevel* (*)();
using plugin_getFlashPort_fn = plugin_flash_port* (*)();
using plugin_getVersion_fn = uint32_t (*)();
using plugin_getDllDescription_fn = const char* (*)();
// Optional: what the last disconnect could not take out of the target (the
// addresses still holding a breakpoint, a flash page not restored), one line
// each; null when it left nothing.
using plugin_getDisconnectReport_fn = const char* (*)();

inline constexpr const char* PLUGIN_EXPORT_GET_UPLEVEL = "getUplevel";
inline constexpr const char* PLUGIN_EXPORT_GET_FLASH_PORT = "getFlashPort";
inline constexpr const char* PLUGIN_EXPORT_GET_VERSION = "getVersion";
inline constexpr const char* PLUGIN_EXPORT_GET_DLL_DESCRIPTION = "getDllDescription";
inline constexpr const char* PLUGIN_EXPORT_GET_DISCONNECT_REPORT = "getDisconnectReport";
