#include "tools/cini.h"

#include <vector>

#include "platform/profile.h"

namespace {

// Reading a key with this default tells a missing key from an empty one.
constexpr const char kMissingKey[] = "{63788286-AE30-4D6B-95DF-3B451C1C79F9}";
constexpr size_t kReadStep = 512;

}  // namespace

CIni::CIni(const char* path) : path_(path ? path : "") {}

CIni::~CIni() = default;

std::string CIni::readString(const char* key, const char* section) const {
  return readWithDefault(key, section, "");
}

std::string CIni::readWithDefault(const char* key, const char* section, const char* def) const {
  // Grow the buffer until the text fits with room to spare.
  std::vector<char> buf;
  size_t len = 0;
  do {
    buf.resize(buf.size() + kReadStep);
    len = platform::profile::get_string(section, key, def, buf.data(), buf.size(), path_.c_str());
  } while (len + 2 >= buf.size());
  return std::string(buf.data(), len);
}

int CIni::writeString(const char* value, const char* section, const char* key) const {
  if (section == nullptr || key == nullptr) return 0;
  return platform::profile::write_string(section, key, value ? value : "", path_.c_str());
}

int CIni::keyExists(const char* section, const char* key) const {
  return readWithDefault(key, section, kMissingKey) == kMissingKey ? 0 : 1;
}
