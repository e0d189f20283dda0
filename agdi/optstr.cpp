#include "agdi/optstr.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agdi/agdi_state.h"
#include "agdi/settings.h"
#include "lowlevel/errors.h"
#include "lowlevel/fileio/whole_number.h"
#include "platform/paths.h"

namespace {

// The command word, nine fixed options and ten FLM paths.
constexpr int kMaxTokens = 20;


std::string unquoted(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p != '"') out += *p;
  return out;
}

// Splits at blanks outside double quotes; blanks become terminators. A quote
// that is never closed makes the rest one token that is not counted.
std::vector<char*> tokens(char* text) {
  std::vector<char*> out;
  char* p = text;
  while (*p != '\0' && static_cast<int>(out.size()) < kMaxTokens) {
    while (*p == ' ') *p++ = '\0';
    if (*p == '\0') break;
    char* start = p;
    bool quoted = false;
    while (*p != '\0' && (quoted || *p != ' ')) {
      if (*p == '"') quoted = !quoted;
      ++p;
    }
    if (quoted) break;
    out.push_back(start);
  }
  return out;
}

}  // namespace

void optstr_write(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  agdi_state_record& st = agdi_state();
  const adapter_setting& a = st.settings.adapter;
  char head[1024];
  // Unsigned decimal: the reader takes no sign, so every value reads back.
  std::snprintf(head, sizeof head,
                "setcontext --link-name=\"%s\" --link-clk=%u --debug-port=%u --reset=%u --ifrun=%u --erase=%u "
                "--cache-code=%u --ifverify=%u --con-opt=%u",
                a.adapterName, static_cast<unsigned>(a.clock), static_cast<unsigned>(a.port),
                static_cast<unsigned>(a.resetType), static_cast<unsigned>(st.runAfter),
                static_cast<unsigned>(st.eraseMode), static_cast<unsigned>(a.ifCacheRom),
                static_cast<unsigned>(st.verifyAfter), static_cast<unsigned>(st.settings.conOpt));
  std::string text = head;
  for (int i = 0; i < flm_count(st.flmPaths); ++i) text += std::string(" --driver=\"") + st.flmPaths[i] + "\"";
  std::snprintf(buffer, size, "%s", text.c_str());
}

void optstr_read(char* text) {
  if (text == nullptr) return;
  agdi_state_record& st = agdi_state();
  driver_settings& s = st.settings;
  std::vector<char*> argv = tokens(text);
  if (!argv.empty()) std::memset(st.flmPaths, 0, sizeof st.flmPaths);

  static const option longOptions[] = {
      {"link-name", required_argument, nullptr, 'l'}, {"link-clk", required_argument, nullptr, 'c'},
      {"debug-port", required_argument, nullptr, 'p'}, {"reset", required_argument, nullptr, 'r'},
      {"driver", required_argument, nullptr, 'd'},     {"erase", required_argument, nullptr, 'e'},
      {"cache-code", required_argument, nullptr, 'C'}, {"ifrun", required_argument, nullptr, 'R'},
      {"ifverify", required_argument, nullptr, 'V'},   {"con-opt", required_argument, nullptr, 'O'},
      {nullptr, 0, nullptr, 0}};
  if (argv.size() >= 2) {
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    optind = 0;  // a full re-initialisation: every parse scans its own tokens
    opterr = 0;
    int c;
    // A leading '-' hands stray words back as code 1, whatever POSIXLY_CORRECT says.
    while ((c = getopt_long(argc, argv.data(), "-l:c:r:d:e:C:", longOptions, nullptr)) != -1) {
      switch (c) {
        case 'l': settings_setAdapter(&s, unquoted(optarg).c_str()); break;
        case 'c': {
          // A value that is not wholly one number ("1MHz", "-1", past 32 bits)
          // is refused as 0 is: the clock in force stays.
          uint32_t clk = 0;
          if (!read_whole_u32(optarg, &clk) || clk == 0) error_raise(ERR_INVALID_ADAPTER_CLOCK);
          else s.adapter.clock = clk;
          break;
        }
        case 'p': {
          // Only SWD and JTAG are ports; anything else is refused here, as a port
          // the adapter cannot use is, and the port in force stays.
          uint32_t port = 0;
          if (read_whole_u32(optarg, &port) && (port == PORT_SWD || port == PORT_JTAG)) settings_setPort(&s, port);
          else error_raise(ERR_INVALID_PORT);
          break;
        }
        case 'r': {
          // Kinds are 0-2; any other number stands for the device's own kind,
          // as 3 does, so that a reset always resets.
          uint32_t r = 0;
          if (!read_whole_u32(optarg, &r)) break;
          if (r > RESET_SYSTEM) settings_resolveReset(&s);
          else s.adapter.resetType = static_cast<reset_type>(r);
          break;
        }
        case 'd': {
          const std::string path = unquoted(optarg);
          std::error_code ec;
          if (std::filesystem::is_regular_file(platform::to_native_path(path), ec)) flm_add(st.flmPaths, path.c_str());
          break;
        }
        // The other settings keep their value when the text is not one number.
        case 'e': read_whole_u32(optarg, &st.eraseMode); break;
        case 'C': {
          uint32_t v = 0;
          if (read_whole_u32(optarg, &v)) s.adapter.ifCacheRom = static_cast<int32_t>(v);
          break;
        }
        case 'R': read_whole_u32(optarg, &st.runAfter); break;
        case 'V': read_whole_u32(optarg, &st.verifyAfter); break;
        case 'O': read_whole_u32(optarg, &s.conOpt); break;
        default: break;  // stray words and unknown options
      }
    }
    optind = 0;
  }
  if (flm_count(st.flmPaths) == 0) flm_fillFromDevice(st.flmPaths, s.device);
  if (s.adapter.resetType == RESET_FROM_DEVICE && s.device != nullptr) settings_resolveReset(&s);
}
