// toolsini: adds or removes the Keil debug driver's entry in uVision's TOOLS.INI.
//
// uVision lists its target drivers as TDRV0..TDRV59 of the section ARMADS or
// ARM, and the drivers offered for a CPU family in CPUDLL1 of the same section,
// e.g. "SARMCM3.DLL(TDRV0,TDRV1)".
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/profile.h"
#include "tools/cini.h"

namespace {

constexpr double kVersion = 0.2;
constexpr int kDriverKeys = 60;
constexpr const char kUsage[] =
    "MDK TOOLS.ini Modify Tool (version %.2f) \n\noptions:\n"
    "-h --help        Display help and exit. \n"
    "-V --version     Output version information and exit.\n"
    "-f --file        Specify the ini file path.\n"
    "-v --key-value   Specify the key value.\n"
    "-o --operation   Specify operation type. can be add/del\n\n";

enum class Operation { Add, Del };

struct Options {
  std::string file;
  std::string value;
  std::string section;
  Operation op = Operation::Add;
};

std::string driver_key(int index) { return "TDRV" + std::to_string(index); }

// Where the value stands among TDRV0..TDRV59: the key that holds it (-1 when
// none) and the first key that does not exist (-1 when all do).
struct Search {
  int registered = -1;
  int free = -1;
};

Search search_keys(const CIni& ini, const Options& o) {
  Search s;
  for (int i = 0; i < kDriverKeys && s.registered < 0; ++i) {
    const std::string key = driver_key(i);
    if (!ini.keyExists(o.section.c_str(), key.c_str())) {
      if (s.free < 0) s.free = i;
      continue;
    }
    if (ini.readString(key.c_str(), o.section.c_str()) == o.value) s.registered = i;
  }
  return s;
}

// CPUDLL1 after listing `key` inside its parentheses, or the value unchanged
// when it lists the key already or has no closing parenthesis.
std::string cpu_list_with(const std::string& cpudll, const std::string& key) {
  const size_t close = cpudll.find(')');
  if (close == std::string::npos) return cpudll;
  // The names start after the CPU library's name and its '('.
  const size_t open = cpudll.find('(');
  const size_t start = open != std::string::npos && open < close ? open + 1 : std::min<size_t>(12, close);
  std::string_view names = std::string_view(cpudll).substr(start, close - start);
  for (;;) {
    const size_t comma = names.find(',');
    if (names.substr(0, comma) == key) return cpudll;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  const bool empty_list = open != std::string::npos && open + 1 == close;
  return cpudll.substr(0, close) + (empty_list ? "" : ",") + key + cpudll.substr(close);
}

int run_add(const CIni& ini, const Options& o) {
  const Search s = search_keys(ini, o);
  if (s.registered >= 0) {
    std::printf("item already exists: %s=%s", driver_key(s.registered).c_str(), o.value.c_str());
    return 0;
  }
  // With all keys in use nothing may be overwritten: report the first name past the range.
  const std::string key = driver_key(s.free >= 0 ? s.free : kDriverKeys);
  if (s.free < 0 || !ini.writeString(o.value.c_str(), o.section.c_str(), key.c_str())) {
    std::printf("%s=%s add fail.", key.c_str(), o.value.c_str());
    return 1;
  }
  std::printf("%s=%s add successful.", key.c_str(), o.value.c_str());

  if (ini.keyExists(o.section.c_str(), "CPUDLL1")) {
    const std::string cpudll = ini.readString("CPUDLL1", o.section.c_str());
    const std::string updated = cpu_list_with(cpudll, key);
    // The driver is registered either way; a failed CPUDLL1 update does not change the result.
    if (updated != cpudll) ini.writeString(updated.c_str(), o.section.c_str(), "CPUDLL1");
  }
  return 0;
}

int run_del(const CIni& ini, const Options& o) {
  const Search s = search_keys(ini, o);
  if (s.registered < 0) {
    std::printf("item not find: %s", o.value.c_str());
    return 1;
  }
  const std::string key = driver_key(s.registered);
  if (!platform::profile::write_string(o.section.c_str(), key.c_str(), nullptr, ini.path().c_str())) {
    std::printf("%s=%s delete fail.", key.c_str(), o.value.c_str());
    return 1;
  }
  std::printf("%s=%s delete successful.", key.c_str(), o.value.c_str());
  return 0;
}

}  // namespace

// The whole program; the fuzz target calls it with its own arguments.
int toolsini_run(int argc, char** argv) {
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},      {"version", no_argument, nullptr, 'V'},
      {"file", required_argument, nullptr, 'f'}, {"key-value", required_argument, nullptr, 'v'},
      {"operation", required_argument, nullptr, 'o'}, {"section", required_argument, nullptr, 's'},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  bool have_file = false;
  opterr = 0;  // unknown options are ignored
  int c;
  while ((c = getopt_long(argc, argv, "hVf:v:o:s:", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'h':
      case 'V':
        std::printf(kUsage, kVersion);
        return 0;
      case 'f':
        o.file = optarg;
        have_file = true;
        break;
      case 'v':
        o.value = optarg;
        break;
      case 's':
        o.section = optarg;
        break;
      case 'o':
        if (std::strcmp(optarg, "add") == 0) {
          o.op = Operation::Add;
        } else if (std::strcmp(optarg, "del") == 0) {
          o.op = Operation::Del;
        } else {
          std::printf("Invalid  operation option value:%s\n", optarg);
          return 1;
        }
        break;
      default:
        break;
    }
  }

  if (!have_file || o.file.empty()) {
    std::printf("No INI file path is specified.\n");
    return 1;
  }
  if (o.value.empty()) {
    std::printf("Invalid key-value.\n");
    return 1;
  }
  if (o.section != "ARMADS" && o.section != "ARM") {
    std::printf("Invalid section.\n");
    return 1;
  }

  const CIni ini(o.file.c_str());
  return o.op == Operation::Add ? run_add(ini, o) : run_del(ini, o);
}

#ifndef TOOLSINI_NO_MAIN
int main(int argc, char** argv) { return toolsini_run(argc, argv); }
#endif
