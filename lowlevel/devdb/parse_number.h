// The number reader of the device database.
#pragma once

#include <cstdint>

// Read the first number of `text` (hex 0x../..H, octal ..Q/..O, binary ..B,
// decimal with an optional D; an optional leading '-' then '+'), skipping
// leading separators. 1 with the value stored, 0 with `result` untouched.
// Values above 0xFFFFFFFF fail; 0xFFFFFFFF reads as -1.
int parse_number(const char* text, int32_t* result);
