// Shared parts of the fuzz targets: a private scratch folder per process, the
// input written there as a file (the readers take paths), and a check that
// stops the run loudly when a property of the code under test does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// libFuzzer's entry points; the replay program calls them the same way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// The process's scratch folder (created on first use, removed at exit), with a
// trailing '/'.
const std::string& scratch_dir();

// Writes `size` bytes to `name` inside the scratch folder; returns its path.
std::string write_file(const char* name, const uint8_t* data, size_t size);
std::string write_file(const char* name, std::string_view text);

// The whole file, or an empty text when it cannot be read.
std::string read_file(const std::string& path);

// Prints the failed property and aborts, so that libFuzzer keeps the input and
// the replay test fails.
[[noreturn]] void check_failed(const char* what, const char* file, int line);

// Standard output goes to /dev/null: the programs under test print freely.
void silence_stdout();

// Splits the input at its first NUL: the text before it and the bytes after it
// (empty when there is no NUL).
void split_at_nul(const uint8_t* data, size_t size, std::string_view* head, std::string_view* tail);

}  // namespace fuzz

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::fuzz::check_failed(#cond, __FILE__, __LINE__); \
  } while (0)
