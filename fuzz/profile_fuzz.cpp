// The profile-string layer and toolsini on any TOOLS.INI. The input is
// "text\0section\0key\0value\0driver": a value written through the layer reads
// back as the dialect hands it out (trimmed, one pair of quotes off); toolsini
// registering `driver` twice changes the file once, and removes it again.
#include <getopt.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/profile.h"

int toolsini_run(int argc, char** argv);

namespace {

std::vector<std::string> fields(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> out;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const size_t nul = rest.find('\0');
    out.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  out.resize(std::max(out.size(), count));
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }
bool has_any(const std::string& s, const char* chars) { return s.find_first_of(chars) != std::string::npos; }
bool untrimmed(const std::string& s) { return !s.empty() && (blank(s.front()) || blank(s.back())); }

// The value the dialect reads back for a written one.
std::string read_back(std::string v) {
  while (!v.empty() && blank(v.front())) v.erase(0, 1);
  while (!v.empty() && blank(v.back())) v.pop_back();
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

std::string get(const std::string& path, const std::string& section, const std::string& key) {
  std::vector<char> buf(1 << 17);
  platform::profile::get_string(section.c_str(), key.c_str(), "\x01", buf.data(), buf.size(), path.c_str());
  return buf.data();
}

int toolsini(const std::string& path, const char* op, const std::string& value, const char* section) {
  std::string args[] = {"toolsini", "-f", path, "-o", op, "-v", value, "-s", section};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = 0;
  return toolsini_run(static_cast<int>(argv.size()) - 1, argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> f = fields(data, size, 5);
  const std::string &text = f[0], &section = f[1], &key = f[2], &value = f[3], &driver = f[4];

  const std::string path = fuzz::write_file("profile.ini", text);
  get(path, section, key);
  const int wrote = platform::profile::write_string(section.c_str(), key.c_str(), value.c_str(), path.c_str());
  FUZZ_CHECK(wrote == (has_any(section + key + value, "\r\n") ? 0 : 1));
  if (wrote && !has_any(section, "]") && !untrimmed(section) && !has_any(key, "=") && !untrimmed(key) &&
      (key.empty() || (key[0] != ';' && key[0] != '[')) && !(key.empty() && section.empty()))
    FUZZ_CHECK(get(path, section, key) == read_back(value));
  platform::profile::write_string(section.c_str(), key.c_str(), nullptr, path.c_str());

  // toolsini on the original text.
  const std::string tools = fuzz::write_file("TOOLS.INI", text);
  const char* sect = driver.size() % 2 ? "ARM" : "ARMADS";
  if (toolsini(tools, "add", driver, sect) != 0) return 0;
  if (driver.empty() || has_any(driver, "\r\n") || untrimmed(driver) || read_back(driver) != driver) return 0;
  // toolsini tells a missing key by reading it with this default, so a driver
  // text equal to it reads as not registered.
  if (driver == "{63788286-AE30-4D6B-95DF-3B451C1C79F9}") return 0;
  const std::string once = fuzz::read_file(tools);
  FUZZ_CHECK(toolsini(tools, "add", driver, sect) == 0);
  FUZZ_CHECK(fuzz::read_file(tools) == once);
  FUZZ_CHECK(toolsini(tools, "del", driver, sect) == 0);
  return 0;
}
