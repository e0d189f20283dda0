// The driver's settings: setters with their checks, the FLM list, the module
// folder, the option string kept in the host's project, and opening the
// connection from the settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agdi/agdi_state.h"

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
void flm_fillFromDevice();

void optstr_write(char* buffer, size_t size);
void optstr_read(char* text);

// Reads Tarvex/ZuConfig.xml below the module folder. 1/0; raises nothing.
int config_loadDriver();
