// The four things zuflash does to a target. Each reads the device context, opens a
// debug connection, runs the flash drivers and closes the connection; nonzero for
// success, 0 for failure with the reason in last_error.
#pragma once

struct flash_progress;
struct fp_port;
struct uplevel;

int zuflash_erase(const flash_progress* progress);
int zuflash_program(const flash_progress* progress);
int zuflash_verify(const flash_progress* progress);
int zuflash_blankcheck(const flash_progress* progress);

// The image paths of program and verify, once the connection is open: a binary
// placed at sector `programOffset` of the current driver, or an ELF file placed by
// its load segments' physical addresses. 1/0.
int _zu_algo_program_bin(const fp_port* fp, const uplevel* up, const flash_progress* progress);
int _zu_algo_program_elf(const fp_port* fp, const uplevel* up, const flash_progress* progress);
int _zu_algo_verify_bin(const fp_port* fp, const uplevel* up, const flash_progress* progress);
int _zu_algo_verify_elf(const fp_port* fp, const uplevel* up, const flash_progress* progress);
