#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "utility/Log.h"
#include "zuflash/console_output.h"
#include "zuflash/launch_gui.h"

namespace {

// The pipe to the process that launched this dialog process and waits for its
// start; -1 when none waits (a start with --gui by hand) or once told.
int status_fd = -1;

void take_status_fd() {
  const char* v = std::getenv(platform::GUI_STATUS_FD_VAR);
  if (v == nullptr) return;
  char* end = nullptr;
  const long fd = std::strtol(v, &end, 10);
  if (end != v && *end == '\0' && fd > 2 && fd < 1024) status_fd = static_cast<int>(fd);
  unsetenv(platform::GUI_STATUS_FD_VAR);
}

void tell_launcher(const char* text, size_t n) {
  while (status_fd >= 0 && n > 0) {
    const ssize_t w = write(status_fd, text, n);
    if (w <= 0) break;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void tell_launcher_once(const char* text) {
  tell_launcher(text, std::strlen(text));
  if (status_fd >= 0) close(status_fd);
  status_fd = -1;
}

}  // namespace

void gui_message(const char* text, bool serious) {
  if (text == nullptr) return;
  print_error("%s\n", text);
  if (serious) ZU_LOG_ERROR(text);
  else ZU_LOG_INFO(text);
  // Until the dialog is up, the launcher hears what went wrong on the way.
  tell_launcher(text, std::strlen(text));
  tell_launcher("\n", 1);
}

void gui_started() { tell_launcher_once(GUI_STARTED_MARK); }

int gui_start_failed(const char* reason) {
  print_error("%s", reason);
  ZU_LOG_ERROR(reason);
  tell_launcher_once(reason);
  return 1;
}

// The dialogs are a plug-in next to the program; the process holds the instance
// mark for as long as the dialog runs.
int launch_gui() {
  take_status_fd();
  if (platform::instance_dir().empty())
    return gui_start_failed(("zuflash: no folder of this user's own for the instance lock (XDG_RUNTIME_DIR, /tmp/tarvex-" +
                             std::to_string(geteuid()) + " and the cache folder under HOME are missing or another user's)\n")
                                .c_str());
  platform::InstanceLock mark;
  if (!mark.acquire(ZUFLASH_INSTANCE_MARK)) return gui_start_failed("There is already an instance running.\n");
  const std::string path = std::string(install_dir) + ZUFLASH_GUI_PLUGIN;
  // Packaged apart, so that the console tool needs no GUI libraries.
  if (access(path.c_str(), F_OK) != 0)
    return gui_start_failed(("zuflash: the dialog program is not installed (" + path +
                             " is missing: install the package tarvex-gui); see zuflash help\n")
                                .c_str());
  platform::LibHandle gui = platform::dl_open(path);
  if (gui == nullptr)
    return gui_start_failed(
        ("zuflash: the dialog program is not available (" + platform::dl_error() + "); see zuflash help\n").c_str());
  auto run = reinterpret_cast<zuflash_gui_run_fn>(platform::dl_symbol(gui, ZUFLASH_GUI_ENTRY));
  if (run == nullptr) {
    const std::string why = platform::dl_error();
    platform::dl_close(gui);
    return gui_start_failed(("zuflash: the dialog program is not available (" + why + "); see zuflash help\n").c_str());
  }
  // Qt keeps threads and handlers of the plug-in until exit: it is not unloaded.
  return run();
}
