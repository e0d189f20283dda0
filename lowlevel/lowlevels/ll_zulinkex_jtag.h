// The ZulinkEx adapter on the JTAG port: "zulinkex jtag debug lowlevel". It
// is the generic JTAG low level (lowlevel/lowlevels/ll_jtag.h) over the
// "zulinkex jtag cmd" encoder, on the state and link that it shares with the
// ZulinkEx SWD low level (lowlevel/lowlevels/ll_zulinkex.h).
#pragma once

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/lowlevels/ll_zulinkex.h"

extern const debug_lowlevel ll_zulinkex_jtag;

// What the ZulinkEx JTAG init does after loading the plug-in: forget the
// shared state, bind the setting's scan chain and the encoder. Tests that
// bring their own plug-in use it.
void ll_zulinkex_jtag_bind(const debug_setting* setting);
