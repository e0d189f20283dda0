// "marlin swd cmd": the SWD register requests of the ZulinkEx packet family
// for the Rivet and Mar-Lin adapters, which move data bytes as they are,
// least significant byte first, without mirroring, in both directions.
#pragma once

#include "lowlevel/wire/lowlevel_cmd.h"

extern const lowlevel_cmd_swd marlin_swd_cmd;
