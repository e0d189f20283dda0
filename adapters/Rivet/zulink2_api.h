// The driver's exports under their decorated names ("_Zulink2_Open@8" ...).
//
// The linker reads the part after '@' as a symbol version, so the driver defines
// the versions "4", "8" and "12" (exports.map) and `nm -D` lists the names as
// given. GNU as cannot emit a direct call to such a name, so importers call
// through a table of pointers (data relocations bind them at load time).
#pragma once

#include <cstdint>

#define ZULINK2_EXPORT extern "C" __attribute__((visibility("default")))
// GCC writes the label into assembler text, where a name with '@' must be
// quoted; clang puts the label into the object file as it stands.
#if defined(__clang__)
#define ZULINK2_NAME(name) asm(name)
#else
#define ZULINK2_NAME(name) asm("\"" name "\"")
#endif

ZULINK2_EXPORT int zulink2_export_open(int index, void** out) ZULINK2_NAME("_Zulink2_Open@8");
ZULINK2_EXPORT void zulink2_export_close(void* h) ZULINK2_NAME("_Zulink2_Close@4");
ZULINK2_EXPORT int zulink2_export_read(void* h, uint8_t* buffer, int length) ZULINK2_NAME("_Zulink2_Read@12");
ZULINK2_EXPORT int zulink2_export_write(void* h, const uint8_t* buffer, int length) ZULINK2_NAME("_Zulink2_Write@12");
ZULINK2_EXPORT int zulink2_export_setTimeouts(void* h, uint32_t inMs, uint32_t outMs)
    ZULINK2_NAME("_Zulink2_SetTimeouts@12");
ZULINK2_EXPORT int zulink2_export_getFirmwareVersion(void* h, uint16_t* version)
    ZULINK2_NAME("_Zulink2_GetFirmwareVersion@8");
ZULINK2_EXPORT void zulink2_export_firmwareErase(void* h) ZULINK2_NAME("_Zulink2_FirmwareErase@4");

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
