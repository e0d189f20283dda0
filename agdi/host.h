// Calls into the host: every wrapper skips its call when the host gave no
// callback (or, for printing, no state block).
#pragma once

#include "agdi/agdi_abi.h"

void host_exit();
void host_print(const char* text);
void host_forceUpdate();
agdi_chunk* host_getChunk(agdi_chunk* previous);
void host_initRegView(agdi_regview* view);

// The common tail of the entry points: with an error pending, ask the host to
// end debugging and answer 1; else 0.
uint32_t host_tail();
