// The four things zuflash does to a target. Each reads the device context, opens a
// debug connection, runs the flash drivers and closes the connection; nonzero for
// success, 0 for failure with the reason in last_error.
#pragma once

struct flash_progress;

int zuflash_erase(const flash_progress* progress);
int zuflash_program(const flash_progress* progress);
int zuflash_verify(const flash_progress* progress);
int zuflash_blankcheck(const flash_progress* progress);
