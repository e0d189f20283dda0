// The Keil driver's debug-access registry: the shared rows, with Amontec's
// adapter under the name this driver's adapter table gives it.
#include "lowlevel/uplevel.h"
#include "lowlevel/uplevel_cmx.h"

const uplevel_entry uplevel_registry_keil[] = {
    {"Cortex-M3", "Zulink", &uplevel_cmx},
    {"Cortex-M3", "ZulinkEx", &uplevel_cmx},
    {"Cortex-M0", "ZulinkEx", &uplevel_cmx},
    {"Cortex-M3", "Marlin", &uplevel_cmx},
    {"Cortex-M0", "Marlin", &uplevel_cmx},
    {"Cortex-M3", "Mar-Lin", nullptr},  // partner bridge
    {"Cortex-M0", "Mar-Lin", nullptr},  // partner bridge
    {"Cortex-M3", "Olimex-OpenOCD", &uplevel_cmx},
    {"Cortex-M3", "Stellaris-ICDI", &uplevel_cmx},
    {"Cortex-M3", "KT-Link", &uplevel_cmx},
    {"Cortex-M3", "NGX-USB-JTAG", &uplevel_cmx},
    {"Cortex-M3", "picoJTAG", &uplevel_cmx},
    {"Cortex-M3", "JTAGkey", &uplevel_cmx},
    {"Cortex-M0", "Rivet", &uplevel_cmx},
    {"Cortex-M3", "Rivet", &uplevel_cmx},
    {nullptr, nullptr, nullptr},
};
