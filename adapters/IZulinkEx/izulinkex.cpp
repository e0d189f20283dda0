// The ZulinkEx adapter plug-in: the five adapter entry points over the USB
// driver. Built twice from this source, once against each of the driver's file
// names; it keeps no state of its own (the handle is the driver's).
#include "adapters/Rivet/zulink2_api.h"
#include "lowlevel/adapter/adapter_plugin.h"

namespace {

// ADAPTER_CMD_SET_CLOCK: 0x81, then the clock in Hz (u32 LE). The adapter sends no reply.
constexpr uint8_t ADAPTER_CMD_SET_CLOCK = 0x81;

// The driver's entry points this plug-in imports. Reached through this table:
// the decorated names cannot be called directly (zulink2_api.h).
struct zulink2_imports {
  int (*volatile open)(int, void**);
  void (*volatile close)(void*);
  int (*volatile read)(void*, uint8_t*, int);
  int (*volatile write)(void*, const uint8_t*, int);
};
const zulink2_imports driver = {zulink2_export_open, zulink2_export_close, zulink2_export_read,
                                zulink2_export_write};

}  // namespace

int adapter_connect(int index, adapter_handle* handle) { return driver.open(index, handle); }

void adapter_disconnect(adapter_handle handle) {
  if (handle != nullptr) driver.close(handle);
}

int adapter_read(adapter_handle handle, uint8_t* buffer, int length) {
  if (handle == nullptr) return 0;
  return driver.read(handle, buffer, length);
}

int adapter_write(adapter_handle handle, const uint8_t* buffer, int length) {
  if (handle == nullptr) return 0;
  return driver.write(handle, buffer, length);
}

int adapter_setDbgClock(adapter_handle handle, uint32_t clock) {
  if (handle == nullptr) return 0;
  const uint8_t packet[5] = {ADAPTER_CMD_SET_CLOCK, static_cast<uint8_t>(clock), static_cast<uint8_t>(clock >> 8),
                             static_cast<uint8_t>(clock >> 16), static_cast<uint8_t>(clock >> 24)};
  return driver.write(handle, packet, sizeof packet);
}
