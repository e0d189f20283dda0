// The JTAG low levels of the FTDI-based adapters (Zulink, Olimex-OpenOCD,
// Stellaris-ICDI, NGX-USB-JTAG, picoJTAG, Amontec-JTAGkey, KT-Link): the
// generic JTAG low level over the MPSSE encoder, with a state of their own,
// differing only in how each adapter opens and closes the chip and drives the
// target's reset line through the chip's GPIO pins. All load IFtdiLink.
#pragma once

#include <cstdint>

#include "lowlevel/lowlevels/debug_lowlevel.h"

extern const debug_lowlevel ll_ftdi_zulink;     // "zulink jtag debug lowlevel"
extern const debug_lowlevel ll_ftdi_olimex;     // "Olimex jtag debug lowlevel"
extern const debug_lowlevel ll_ftdi_stellaris;  // "Stellaris ICDI jtag debug lowlevel"
extern const debug_lowlevel ll_ftdi_ngx;        // "NGX USB jtag debug lowlevel"
extern const debug_lowlevel ll_ftdi_pico;       // "pico jtag debug lowlevel"
extern const debug_lowlevel ll_ftdi_amontec;    // "Amontec jtag key debug lowlevel"
extern const debug_lowlevel ll_ftdi_ktlink;     // "Amontec jtag key debug lowlevel" (KT-Link)

// What init does after loading the plug-in: forget the FTDI state, bind the
// setting's scan chain, the encoder and the hardware-reset routine of `table`
// (one of the seven). Tests that bring their own plug-in use it.
void ll_ftdi_bind(const debug_lowlevel* table, const debug_setting* setting);
// Forget the FTDI state and empty the command buffer. For tests.
void ll_ftdi_reset();
