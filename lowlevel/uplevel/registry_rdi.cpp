// The RDI driver's debug-access registry: the shared rows in their order,
// and the ST-Link bridge after the partner bridge's rows.
#include "lowlevel/bridges/stlink_bridge.h"
#include "lowlevel/bridges/uplevel_bridge.h"
#include "lowlevel/uplevel/uplevel.h"
#include "lowlevel/uplevel/uplevel_cmx.h"

const uplevel_entry uplevel_registry_rdi[] = {
    {"Cortex-M3", "Zulink", &uplevel_cmx},
    {"Cortex-M3", "ZulinkEx", &uplevel_cmx},
    {"Cortex-M0", "ZulinkEx", &uplevel_cmx},
    {"Cortex-M3", "Marlin", &uplevel_cmx},
    {"Cortex-M0", "Marlin", &uplevel_cmx},
    {"Cortex-M3", "Mar-Lin", &uplevel_bridge},
    {"Cortex-M0", "Mar-Lin", &uplevel_bridge},
    {"Cortex-M3", "ST-Link", &uplevel_stlink},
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
