// The two print functions through which every console text of the programmer goes.
#pragma once

// Formatted print to standard error, then flush it.
void print_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formatted print to standard output, then flush it.
void print_out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
