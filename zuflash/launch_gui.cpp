#include "platform/instance.h"
#include "zuflash/console_output.h"
#include "zuflash/zuflash_entry.h"

// The dialog program is not part of this build. The process still takes the
// instance mark for as long as it runs, as the dialog does.
int launch_gui() {
  platform::InstanceLock mark;
  if (!mark.acquire(ZUFLASH_INSTANCE_MARK)) {
    print_error("There is already an instance running.\n");
    return 1;
  }
  print_error("zuflash: the dialog program is not available in this build; see zuflash help\n");
  return 1;
}
