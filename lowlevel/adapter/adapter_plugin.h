// The contract of an adapter plug-in: a shared object that exports exactly these
// five C functions under their undecorated names. A handle is the opaque value
// that adapter_connect produced; results are 1 for success and 0 for failure.
// Included by the library (which binds the entry points by name) and by every
// plug-in (which defines them).
#pragma once

#include <cstdint>

using adapter_handle = void*;

// Opens the index-th adapter of the family (the library passes 0) and stores its handle.
// A failure because the system refused access to a present adapter leaves errno EACCES.
using adapter_connect_fn = int (*)(int index, adapter_handle* handle);
// Closes the adapter; a null handle does nothing.
using adapter_disconnect_fn = void (*)(adapter_handle handle);
// Reads exactly `length` bytes; a null handle, a failed or a short read -> 0.
using adapter_read_fn = int (*)(adapter_handle handle, uint8_t* buffer, int length);
// Sends `length` bytes; a null handle, a failed or a short write -> 0.
using adapter_write_fn = int (*)(adapter_handle handle, const uint8_t* buffer, int length);
// Sets the debug clock (TCK or SWCLK) in Hz; a null handle -> 0.
using adapter_setDbgClock_fn = int (*)(adapter_handle handle, uint32_t clock);

// Optional: narrows the adapters adapter_connect considers to those of the
// adapter-table row `name` (by their USB IDs; null: every row the plug-in
// serves). 0 when the plug-in does not know the row. A plug-in serving one
// adapter has no need of it.
using adapter_select_fn = int (*)(const char* name);

// The exported names, in the order the library binds them.
inline constexpr const char* ADAPTER_EXPORT_CONNECT = "adapter_connect";
inline constexpr const char* ADAPTER_EXPORT_DISCONNECT = "adapter_disconnect";
inline constexpr const char* ADAPTER_EXPORT_READ = "adapter_read";
inline constexpr const char* ADAPTER_EXPORT_WRITE = "adapter_write";
inline constexpr const char* ADAPTER_EXPORT_SET_DBG_CLOCK = "adapter_setDbgClock";
inline constexpr const char* ADAPTER_EXPORT_SELECT = "adapter_select";

// The entry points as a plug-in defines them. The library never calls these
// names directly (it binds them with dl_symbol); the declarations make a plug-in
// with a wrong signature fail to compile rather than to bind.
#define ADAPTER_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
ADAPTER_PLUGIN_EXPORT int adapter_connect(int index, adapter_handle* handle);
ADAPTER_PLUGIN_EXPORT void adapter_disconnect(adapter_handle handle);
ADAPTER_PLUGIN_EXPORT int adapter_read(adapter_handle handle, uint8_t* buffer, int length);
ADAPTER_PLUGIN_EXPORT int adapter_write(adapter_handle handle, const uint8_t* buffer, int length);
ADAPTER_PLUGIN_EXPORT int adapter_setDbgClock(adapter_handle handle, uint32_t clock);
ADAPTER_PLUGIN_EXPORT int adapter_select(const char* name);
