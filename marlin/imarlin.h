// The plug-in's entry points, and what tests may see of its module state.
#pragma once

#include <cstdint>

#include "lowlevel/bridges/plugin_flash_port.h"

class CICE;
class CAxf;

extern "C" {
uplevel* getUplevel();
plugin_flash_port* getFlashPort();
uint32_t getVersion();
const char* getDllDescription();
}

// The adapter object and the runner of the module (null while there is none).
CICE* marlin_adapter_object();
CAxf* marlin_runner();
