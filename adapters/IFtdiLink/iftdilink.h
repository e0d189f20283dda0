// What the FTDI adapter plug-in offers besides its five entry points, for tests.
#pragma once

#include <cstdint>

// The TCK divisor adapter_setDbgClock sends for a clock in Hz.
uint16_t iftdilink_divisor(uint32_t clock);
