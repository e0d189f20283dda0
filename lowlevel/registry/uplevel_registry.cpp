// The debug-access registry: one table for the three programs. A row without
// a variant mask serves every program; an override row names the programs it
// serves (the Keil driver knows Amontec's adapter as "JTAGkey"; only the RDI
// driver has the ST-Link bridge). A stored "Mar-Lin" reaches the partner bridge
// through these rows alone, also where the adapter table has no row for it.
#include "lowlevel/uplevel/uplevel.h"

#include <cstring>

#include "lowlevel/adapter/variant.h"
#include "lowlevel/bridges/stlink_bridge.h"
#include "lowlevel/bridges/uplevel_bridge.h"
#include "lowlevel/uplevel/uplevel_cmx.h"

namespace {

constexpr unsigned ZUFLASH = variant_bit(VARIANT_ZUFLASH);
constexpr unsigned KEIL = variant_bit(VARIANT_KEIL);
constexpr unsigned RDI = variant_bit(VARIANT_RDI);

}  // namespace

const uplevel_entry uplevel_registry[] = {
    {"Cortex-M3", "Zulink", &uplevel_cmx},
    {"Cortex-M3", "ZulinkEx", &uplevel_cmx},
    {"Cortex-M0", "ZulinkEx", &uplevel_cmx},
    {"Cortex-M3", "Marlin", &uplevel_cmx},
    {"Cortex-M0", "Marlin", &uplevel_cmx},
    {"Cortex-M3", "Mar-Lin", &uplevel_bridge},
    {"Cortex-M0", "Mar-Lin", &uplevel_bridge},
    {"Cortex-M3", "ST-Link", &uplevel_stlink, RDI},
    {"Cortex-M3", "Olimex-OpenOCD", &uplevel_cmx},
    {"Cortex-M3", "Stellaris-ICDI", &uplevel_cmx},
    {"Cortex-M3", "KT-Link", &uplevel_cmx},
    {"Cortex-M3", "NGX-USB-JTAG", &uplevel_cmx},
    {"Cortex-M3", "picoJTAG", &uplevel_cmx},
    {"Cortex-M3", "Amontec-JTAGkey", &uplevel_cmx, ZUFLASH | RDI},
    {"Cortex-M3", "JTAGkey", &uplevel_cmx, KEIL},
    {"Cortex-M0", "Rivet", &uplevel_cmx},
    {"Cortex-M3", "Rivet", &uplevel_cmx},
    {nullptr, nullptr, nullptr},
};

const uplevel* uplevel_find(const char* adapterName, const char* coreName) {
  if (adapterName == nullptr || coreName == nullptr) return nullptr;
  const unsigned self = variant_bit(variant_current().kind);
  for (const uplevel_entry* e = uplevel_registry; e->core != nullptr; ++e) {
    if (e->variants != 0 && (e->variants & self) == 0) continue;
    if (std::strcmp(e->adapter, adapterName) == 0 && std::strcmp(e->core, coreName) == 0) return e->table;
  }
  return nullptr;
}
