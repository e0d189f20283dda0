// The driver's exports under their decorated names ("_Zulink2_Open@8" ...).
//
// The linker reads the part after '@' as a symbol version, so the driver defines
// the versions "4", "8" and "12" (exports.map) and `nm -D` lists the names as
// given. GNU as cannot emit a direct call to such a name, so importers call
// through a table of pointers (data relocations bind them at load time).
#pragma once

#include <cstdint>

#define ZULINK2_EXPORT extern "C" __attribute__((visibility("default")))

ZULINK2_EXPORT int zulink2_export_open(int index, void** out) asm("\"_Zulink2_Open@8\"");
ZULINK2_EXPORT void zulink2_export_close(void* h) asm("\"_Zulink2_Close@4\"");
ZULINK2_EXPORT int zulink2_export_read(void* h, uint8_t* buffer, int length) asm("\"_Zulink2_Read@12\"");
ZULINK2_EXPORT int zulink2_export_write(void* h, const uint8_t* buffer, int length) asm("\"_Zulink2_Write@12\"");
ZULINK2_EXPORT int zulink2_export_setTimeouts(void* h, uint32_t inMs, uint32_t outMs)
    asm("\"_Zulink2_SetTimeouts@12\"");
ZULINK2_EXPORT int zulink2_export_getFirmwareVersion(void* h, uint16_t* version)
    asm("\"_Zulink2_GetFirmwareVersion@8\"");
ZULINK2_EXPORT void zulink2_export_firmwareErase(void* h) asm("\"_Zulink2_FirmwareErase@4\"");

// Looking the exports up at run time: dlvsym(lib, name, version).
struct zulink2_export_name {
  const char* name;
  const char* version;
};
inline constexpr zulink2_export_name ZULINK2_EXPORTS[] = {
    {"_Zulink2_Open", "8"},       {"_Zulink2_Close", "4"},
    {"_Zulink2_Read", "12"},      {"_Zulink2_Write", "12"},
    {"_Zulink2_SetTimeouts", "12"}, {"_Zulink2_GetFirmwareVersion", "8"},
    {"_Zulink2_FirmwareErase", "4"},
};
