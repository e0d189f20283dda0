// The console face of long flash operations: a percentage that rewrites
// itself in place with backspaces, one line per pass.
#pragma once

#include "lowlevel/flash_progress.h"

extern const flash_progress console_progress;

// Forget the total of the current pass. For tests.
void console_progress_reset();
