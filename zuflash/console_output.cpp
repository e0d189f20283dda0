#include "zuflash/console_output.h"

#include <cstdarg>
#include <cstdio>

static void print_to(FILE* stream, const char* fmt, va_list ap) {
  std::vfprintf(stream, fmt, ap);
  std::fflush(stream);
}

void print_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_to(stderr, fmt, ap);
  va_end(ap);
}

void print_out(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_to(stdout, fmt, ap);
  va_end(ap);
}
