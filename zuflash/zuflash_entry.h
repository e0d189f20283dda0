// Entry of zuflash: single-instance rule, GUI re-launch, logging, device context,
// command line and the exit code; plus two small helpers of the programmer.
#pragma once

// The whole of main: returns the process exit code (0 success, 1 failure).
int zuflash_main(int argc, char* argv[]);

// install_dir := the program's folder, ending with its separator.
void init_install_dir();

// "Error occurs:%s\n" on standard error with the text of last_error, then last_error := 0.
void print_last_error();

// A start while the GUI runs: "There is already an instance running." on standard
// error and, with a display, the running GUI asked to show its message box and
// come to the front. Returns the exit code, 1.
int refuse_second_start();
