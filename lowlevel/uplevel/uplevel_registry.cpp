#include "lowlevel/uplevel/uplevel.h"

#include <cstring>

#include "lowlevel/bridges/uplevel_bridge.h"
#include "lowlevel/uplevel/uplevel_cmx.h"
#include "lowlevel/adapter/variant.h"

const uplevel_entry uplevel_registry[] = {
    {"Cortex-M3", "Zulink", &uplevel_cmx},
    {"Cortex-M3", "ZulinkEx", &uplevel_cmx},
    {"Cortex-M0", "ZulinkEx", &uplevel_cmx},
    {"Cortex-M3", "Marlin", &uplevel_cmx},
    {"Cortex-M0", "Marlin", &uplevel_cmx},
    {"Cortex-M3", "Mar-Lin", &uplevel_bridge},
    {"Cortex-M0", "Mar-Lin", &uplevel_bridge},
    {"Cortex-M3", "Olimex-OpenOCD", &uplevel_cmx},
    {"Cortex-M3", "Stellaris-ICDI", &uplevel_cmx},
    {"Cortex-M3", "KT-Link", &uplevel_cmx},
    {"Cortex-M3", "NGX-USB-JTAG", &uplevel_cmx},
    {"Cortex-M3", "picoJTAG", &uplevel_cmx},
    {"Cortex-M3", "Amontec-JTAGkey", &uplevel_cmx},
    {"Cortex-M0", "Rivet", &uplevel_cmx},
    {"Cortex-M3", "Rivet", &uplevel_cmx},
    {nullptr, nullptr, nullptr},
};

const uplevel* uplevel_find(const char* adapterName, const char* coreName) {
  if (adapterName == nullptr || coreName == nullptr) return nullptr;
  const uplevel_entry* rows = variant_current().uplevelRegistry;
  for (const uplevel_entry* e = rows != nullptr ? rows : uplevel_registry; e->core != nullptr; ++e) {
    if (std::strcmp(e->adapter, adapterName) == 0 && std::strcmp(e->core, coreName) == 0) return e->table;
  }
  return nullptr;
}
