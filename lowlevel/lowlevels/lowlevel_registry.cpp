#include "lowlevel/lowlevels/debug_lowlevel.h"

#include <cstring>

#include "lowlevel/lowlevels/ll_ftdi.h"
#include "lowlevel/lowlevels/ll_marlin.h"
#include "lowlevel/lowlevels/ll_rivet.h"
#include "lowlevel/lowlevels/ll_zulinkex_jtag.h"
#include "lowlevel/lowlevels/ll_zulinkex_swd.h"
#include "lowlevel/adapter/variant.h"

// Rows whose table is built by a low level not yet in the library carry a null
// table: lowlevel_find then finds nothing for them, as for a missing row.
const lowlevel_entry lowlevel_registry[] = {
    {"Cortex-M3", "Zulink", PORT_JTAG, &ll_ftdi_zulink},
    {"Cortex-M3", "Olimex-OpenOCD", PORT_JTAG, &ll_ftdi_olimex},
    {"Cortex-M3", "Stellaris-ICDI", PORT_JTAG, &ll_ftdi_stellaris},
    {"Cortex-M3", "Amontec-JTAGkey", PORT_JTAG, &ll_ftdi_amontec},
    {"Cortex-M3", "KT-Link", PORT_JTAG, &ll_ftdi_ktlink},
    {"Cortex-M3", "NGX-USB-JTAG", PORT_JTAG, &ll_ftdi_ngx},
    {"Cortex-M3", "picoJTAG", PORT_JTAG, &ll_ftdi_pico},
    {"Cortex-M0", "ZulinkEx", PORT_JTAG, &ll_zulinkex_jtag},
    {"Cortex-M0", "ZulinkEx", PORT_SWD, &ll_zulinkex_swd},
    {"Cortex-M3", "ZulinkEx", PORT_JTAG, &ll_zulinkex_jtag},
    {"Cortex-M3", "ZulinkEx", PORT_SWD, &ll_zulinkex_swd},
    {"Cortex-M0", "Marlin", PORT_SWD, &ll_marlin},
    {"Cortex-M3", "Marlin", PORT_SWD, &ll_marlin},
    {"Cortex-M0", "Rivet", PORT_SWD, &ll_rivet},
    {"Cortex-M3", "Rivet", PORT_SWD, &ll_rivet},
    {nullptr, nullptr, 2, nullptr},
};

const debug_lowlevel* lowlevel_find(const char* arch, const char* adapter, int port) {
  if (arch == nullptr || adapter == nullptr) return nullptr;
  for (const lowlevel_entry* e = lowlevel_registry; e->arch != nullptr && e->adapter != nullptr; ++e) {
    // Amontec's row goes by the name the program's variant gives the adapter.
    const char* rowName = e->table == &ll_ftdi_amontec ? variant_current().amontecName : e->adapter;
    if (std::strcmp(e->arch, arch) == 0 && std::strcmp(rowName, adapter) == 0 && e->port == port)
      return e->table;
  }
  return nullptr;
}
