// The driver's exported entry points.
#include "adapters/Rivet/zulink2.h"
#include "adapters/Rivet/zulink2_api.h"

int zulink2_export_open(int index, void** out) { return zulink2_open(index, out); }
void zulink2_export_close(void* h) { zulink2_close(h); }
int zulink2_export_read(void* h, uint8_t* buffer, int length) { return zulink2_read(h, buffer, length); }
int zulink2_export_write(void* h, const uint8_t* buffer, int length) { return zulink2_write(h, buffer, length); }
int zulink2_export_setTimeouts(void* h, uint32_t inMs, uint32_t outMs) { return zulink2_setTimeouts(h, inMs, outMs); }
int zulink2_export_getFirmwareVersion(void* h, uint16_t* version) { return zulink2_getFirmwareVersion(h, version); }
void zulink2_export_firmwareErase(void* h) { zulink2_firmwareErase(h); }
