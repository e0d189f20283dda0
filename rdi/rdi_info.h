// RDI_Info: the info codes the host asks and sets.
#pragma once

#include "rdi/rdi_abi.h"

int rdi_info(const void* handle, unsigned type, ARMword* arg1, ARMword* arg2);

// The reset of info codes 36 and 0x900: sticky errors cleared, then reset and halt.
int rdi_resetTarget(const uplevel* table);
