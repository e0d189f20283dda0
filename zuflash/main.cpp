#include <log4cplus/initializer.h>

#include "zuflash/zuflash_entry.h"

int main(int argc, char* argv[]) {
  log4cplus::Initializer logging;
  return zuflash_main(argc, argv);
}
