// A flash-algorithm image as the tests see it: the sections and symbols of a
// 32-bit little-endian ARM ELF file, read straight from the file so the checks
// do not depend on the library's own ELF reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace flashtest {

struct ImageSection {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t size = 0;
  std::vector<uint8_t> bytes;  // empty for NOBITS
};

struct ImageSymbol {
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0;
  uint16_t shndx = 0;
};

struct AlgoImage {
  std::vector<ImageSection> sections;  // in section-header order, index 0 included
  std::map<std::string, ImageSymbol> symbols;       // global and weak ones
  std::vector<std::string> local_functions;           // functions named by local symbols only

  const ImageSection* section(const std::string& name) const;
  std::optional<ImageSymbol> symbol(const std::string& name) const;
};

// Reads the file; on a malformed file it records a test failure and returns nullopt.
std::optional<AlgoImage> load_algo_image(const std::string& path);

// Path of the LM3S image in the build's output folder.
std::string lm3s_image_path();

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace flashtest
