// The driver's settings: setters with their checks, the FLM list, the module
// folder and opening the connection from the settings.
#pragma once

#include <cstdint>

#include "lowlevel/uplevel/adapter_setting.h"
#include "lowlevel/uplevel/uplevel.h"

struct device_info;

inline constexpr int FLM_MAX = 10;
inline constexpr int FLM_PATH_SIZE = 500;
using flm_list = char[FLM_MAX][FLM_PATH_SIZE];

// Port value of a setting not yet resolved; reset kind "as the device says".
inline constexpr int32_t PORT_UNCHOSEN = 2;
inline constexpr int32_t RESET_FROM_DEVICE = 3;

struct driver_settings {
  device_info* device;
  adapter_setting adapter;
  uint32_t conOpt;
};

// Folder the driver reads Tarvex/ZuConfig.xml from and loads plug-ins from.
const char* settings_moduleFolder();
void settings_setModuleFolder(const char* path);

void settings_defaults(driver_settings* s);
int settings_setDevice(driver_settings* s, const char* name);
int settings_setAdapter(driver_settings* s, const char* name);
int settings_setPort(driver_settings* s, uint32_t port);
int settings_resolveReset(driver_settings* s);
// 1 when the adapter (and the device, when one is selected) allow `port`.
int settings_portAllowed(const driver_settings* s, uint32_t port);
const uplevel* settings_open(driver_settings* s);

int flm_add(flm_list& list, const char* path);
int flm_remove(flm_list& list, const char* path);
int flm_count(const flm_list& list);
// The list becomes the device's own algorithms, when it names any.
void flm_fillFromDevice(flm_list& list, const device_info* dev);

// Reads Tarvex/ZuConfig.xml below the module folder. 1/0; raises nothing.
int config_loadDriver();
