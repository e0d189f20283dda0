// The toolkit's INI reader and writer. The input is "text\0section\0key\0value
// \0section2\0key2": the file's text, a key to write, and a key that must keep
// its value (or stay missing) unless it is the one written. A value written
// reads back as written; a write refused leaves the file unchanged.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "lowlevel/fileio/ini_file.h"

namespace {

std::vector<std::string> fields(const uint8_t* data, size_t size) {
  std::vector<std::string> out;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const size_t nul = rest.find('\0');
    out.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  out.resize(std::max<size_t>(out.size(), 6));
  return out;
}

bool has_any(const std::string& s, const char* chars) { return s.find_first_of(chars) != std::string::npos; }

// Names and values the file form can hold: no line breaks and no 0xFF (the
// reader stops there); a section name without ']'; a key without '=' that does
// not begin like a comment, a header or an indent.
bool writable_section(const std::string& s) { return !has_any(s, "\r\n]\xff"); }
bool writable_key(const std::string& k) {
  return !has_any(k, "\r\n=\xff") && (k.empty() || std::strchr(";[ \t\v\f", k[0]) == nullptr);
}
bool writable_value(const std::string& v) { return !has_any(v, "\r\n\xff") && v.size() <= INI_VALUE_MAX; }

// The value as ini_readString hands it out, whole; found or not.
bool read_value(const std::string& path, const std::string& section, const std::string& key, std::string* value) {
  std::vector<char> buf(1 << 17);
  const int found = ini_readString(key.c_str(), path.c_str(), buf.data(), section.c_str(), buf.size(), "");
  *value = buf.data();
  return found != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> f = fields(data, size);
  const std::string& section = f[1];
  const std::string& key = f[2];
  const std::string& value = f[3];
  const std::string path = fuzz::write_file("settings.ini", f[0]);

  std::string before2;
  const bool found2 = read_value(path, f[4], f[5], &before2);
  ini_readInt(key.c_str(), path.c_str(), section.c_str(), -1);

  const std::string before = fuzz::read_file(path);
  const int wrote = ini_writeString(section.c_str(), value.c_str(), key.c_str(), path.c_str());
  // A refused write leaves the file as it was.
  if (!wrote) FUZZ_CHECK(fuzz::read_file(path) == before);
  if (!wrote || !writable_section(section) || !writable_key(key) || !writable_value(value)) return 0;

  std::string after;
  FUZZ_CHECK(read_value(path, section, key, &after));
  FUZZ_CHECK(after == value);
  IniFile ini(path);
  ini.section = section;
  FUZZ_CHECK(ini.readString(key.c_str(), "") == value);

  // Another key keeps its value, and one that was not there does not appear.
  if (!(f[4] == section && f[5] == key)) {
    std::string after2;
    FUZZ_CHECK(read_value(path, f[4], f[5], &after2) == found2);
    FUZZ_CHECK(after2 == before2);
  }
  return 0;
}
