// Files for the base tests: a fresh folder per test, whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base_test {

// A new empty folder for the running test (name + pid), ending without '/'.
std::string fresh_dir();

std::vector<uint8_t> read_bytes(const std::string& path);
std::string read_text(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);  // creates parent folders

}  // namespace base_test
