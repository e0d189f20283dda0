// Numbers typed by the user (a sector offset, a clock, the settings of the
// Keil driver's option string): unsigned, decimal, "0x" hexadecimal or
// leading-"0" octal, and the whole text one number.
#pragma once

#include <cstdint>

// True with the value stored when `text` is wholly one number that fits 32
// bits; false for an empty text, a sign or blank in front, anything after the
// digits ("2x", "1.9", "1MHz", "08") and a value that does not fit, never cut.
bool read_whole_u32(const char* text, uint32_t* value);
