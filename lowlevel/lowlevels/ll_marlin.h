// The Mar-Lin adapter's SWD low level, "marlin sed debug lowlevel": the
// ZulinkEx SWD packets with data unmirrored, every batch padded with 0x89 to a
// multiple of 4 bytes before it is sent.
#pragma once

#include "lowlevel/lowlevels/debug_lowlevel.h"

extern const debug_lowlevel ll_marlin;

// Forget the state (setting, tables) and empty the command buffer.
void ll_marlin_reset();
// What init does after loading the plug-in. Tests that bring their own plug-in use it.
void ll_marlin_bind(const debug_setting* setting);
