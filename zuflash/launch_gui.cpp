#include <string>

#include "platform/dynlib.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "zuflash/console_output.h"
#include "zuflash/gui/gui_entry.h"
#include "zuflash/zuflash_entry.h"

// The dialogs are a plug-in next to the program; the process holds the instance
// mark for as long as the dialog runs.
int launch_gui() {
  platform::InstanceLock mark;
  if (!mark.acquire(ZUFLASH_INSTANCE_MARK)) {
    print_error("There is already an instance running.\n");
    return 1;
  }
  const std::string path = std::string(install_dir) + ZUFLASH_GUI_PLUGIN;
  platform::LibHandle gui = platform::dl_open(path);
  if (gui == nullptr) {
    print_error("zuflash: the dialog program is not available (%s); see zuflash help\n", platform::dl_error().c_str());
    return 1;
  }
  auto run = reinterpret_cast<zuflash_gui_run_fn>(platform::dl_symbol(gui, ZUFLASH_GUI_ENTRY));
  if (run == nullptr) {
    print_error("zuflash: the dialog program is not available (%s); see zuflash help\n", platform::dl_error().c_str());
    platform::dl_close(gui);
    return 1;
  }
  // Qt keeps threads and handlers of the plug-in until exit: it is not unloaded.
  return run();
}
