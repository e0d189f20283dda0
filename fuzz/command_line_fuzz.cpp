// zuflash's command line on any words (the input split at NULs), parsed into
// the device context of an installation of the build's device database. The
// dialog program is not started: launch_gui is replaced here.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "platform/paths.h"
#include "zuflash/command_line.h"
#include "zuflash/device_context.h"
#include "zuflash/launch_gui.h"

int launch_gui() { return 0; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"zuflash"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (words.size() < 40) {
    const size_t nul = rest.find('\0');
    words.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  context_reset();
  devdb_reset();
  config_reset();
  adapter_reset();
  errors_reset();
  platform::set_install_dir_from(TARVEX_BIN_DIR "/zuflash");
  context_init();
  command_id cmd = CMD_NONE;
  int exitCode = -1;
  const parse_status st = parse_command_line(static_cast<int>(argv.size()) - 1, argv.data(), &cmd, &exitCode);
  if (st == PARSE_OK) FUZZ_CHECK(cmd >= CMD_ERASE && cmd <= CMD_BLANKCHECK && device_isLoaded());
  context_reset();
  devdb_reset();
  return 0;
}
