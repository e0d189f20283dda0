// The ZulinkEx adapter on the Serial Wire Debug port: "zulinkex swd debug
// lowlevel". Its state (bound debug setting, FPB and software-breakpoint
// tables) and its link are shared with the ZulinkEx JTAG low level
// (lowlevel/lowlevels/ll_zulinkex.h).
#pragma once

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/lowlevels/ll_zulinkex.h"

extern const debug_lowlevel ll_zulinkex_swd;

// What init does after loading the plug-in: forget the state and bind the
// debug setting and the encoder. Tests that bring their own plug-in use it.
void ll_zulinkex_swd_bind(const debug_setting* setting);
