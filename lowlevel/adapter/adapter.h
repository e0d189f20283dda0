// Layer adapter/: how the library reaches an adapter at all: the table of
// known adapters, the plug-in contract and its loading, and the variant that
// each program selects. Everything above it talks to adapters through here.
//
// The table of known adapters and the loading of the adapter plug-in.
//
// Every adapter is reached through a plug-in shared object with five entry
// points (lowlevel/adapter/adapter_plugin.h). The per-adapter low levels load the
// plug-in named by the adapter's row when they are initialised and unload it
// through their `unload` slot; the front ends read the table to list adapters,
// check the chosen port and take the default clock.
#pragma once

#include <cstdint>

#include "lowlevel/adapter/adapter_plugin.h"
#include "platform/dynlib.h"

struct fw_update;  // the Rivet adapter's firmware-update table

// One row of the adapter table.
struct adapter_info {
  const char* vendor;
  const char* name;           // the adapter name that users and settings use
  const char* dll;            // plug-in file name as the table gives it ("IZulinkEx.dll")
  int32_t swdSupported;       // 1 when the adapter can do SWD
  int32_t jtagSupported;      // 1 when it can do JTAG
  uint32_t defaultClock;      // Hz
  const fw_update* fwUpdate;  // null in every row
};

// The loaded plug-in: all zero when nothing is loaded.
struct adapter_plugin_state {
  platform::LibHandle module;
  adapter_connect_fn connect;
  adapter_disconnect_fn disconnect;
  adapter_read_fn read;
  adapter_write_fn write;
  adapter_setDbgClock_fn setDbgClock;
  adapter_handle handle;  // what connect returned; filled and used by the low levels
  adapter_select_fn select;  // optional export; null when the plug-in has none
};

// The one process-wide plug-in.
extern adapter_plugin_state adapter_plugin;

// The rows in force for this program (chosen by its library variant, lowlevel/adapter/variant.h),
// ended by a row whose name is null.
const adapter_info* adapter_table();

// The rows of each program, in the order the programs list them.
extern const adapter_info adapter_table_zuflash[];  // flash programmer: 9 rows
extern const adapter_info adapter_table_keil[];     // Keil driver: 8 rows, no "Mar-Lin", "JTAGkey"
extern const adapter_info adapter_table_rdi[];      // RDI driver: 8 rows, no "Mar-Lin"

// The row whose name equals `name` exactly (case counts); null for a null name or
// a name without a row. Raises nothing.
const adapter_info* adapter_getInfo(const char* name);

// Loads the plug-in of the adapter `name` from install_dir and binds its five entry
// points (a missing export stays null; callers test before they call). A plug-in
// still loaded is closed and freed first. 1 when loaded, else 0 with error 1
// (no usable row; the loaded plug-in is left as it was) or 8 (the file does not load).
int adapter_loadDll(const char* name);

// Connects the loaded plug-in's first adapter into adapter_plugin.handle,
// narrowed first to the adapters of row `row` when the plug-in can (null: no
// narrowing). The plug-in's result; a refusal of access is noted for
// adapter_access_denied.
int adapter_connect_first(const char* row);

// Set when the last connect found the adapter but the system refused access to
// it (device permissions); cleared by the next connect and by adapter_reset.
bool adapter_access_denied();
// Notes the same from outside a plug-in connect (a partner adapter's bridge).
void adapter_note_access_denied(bool denied);

// Closes the open adapter handle through the plug-in's disconnect.
void adapter_close();

// Closes the open handle, frees the plug-in and clears the entry points.
// Nonzero when a library was freed. Slot `unload` of every low-level table.
int adapter_unloadDll();

// Back to the state at load: the plug-in unloaded (its handle closed). For tests.
void adapter_reset();
