#include "zuflash/flash_operations.h"

#include "zuflash/console_output.h"

// This build has no flash port yet: the commands are parsed and checked in full,
// then refuse to touch the target.
static int not_available(const char* command) {
  print_error("zuflash: the %s operation is not available in this build\n", command);
  return 0;
}

int zuflash_erase(const flash_progress*) { return not_available("erase"); }
int zuflash_program(const flash_progress*) { return not_available("program"); }
int zuflash_verify(const flash_progress*) { return not_available("verify"); }
int zuflash_blankcheck(const flash_progress*) { return not_available("blankcheck"); }
