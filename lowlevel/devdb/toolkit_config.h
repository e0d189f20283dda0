// The toolkit's folders, read from global.xml next to the program.
#pragma once

#include <cstddef>

inline constexpr int TOOLKIT_PATH_SIZE = 260;

struct toolkit_config {
  char toolkitDir[TOOLKIT_PATH_SIZE];  // TOOLKIT_DIR (kept, not used by the library)
  char configDir[TOOLKIT_PATH_SIZE];   // TOOLKIT_CONFIG_DIR: devices/ lies below it
  char flashDir[TOOLKIT_PATH_SIZE];    // TOOLKIT_FLASH_DIR: flash algorithms
};

// The one process-wide configuration (read-only for everyone but this module).
const toolkit_config* config_get();

// Read install_dir + "global.xml". 1 when all three folders were read; 0 when
// the file cannot be read or parsed, an element is missing or empty, a path is
// too long, or a folder is "notset" (the folders read before stay copied).
// Raises nothing: the caller raises its own code.
int config_loadGlobal();

// The same for a file of the global.xml layout under another name.
int config_loadFrom(const char* path);

// Search the folder tree below `folder` for a file named `fileName`, ignoring
// case. Sub-folders whose names begin with '.' are skipped; entries are walked
// in name order and a later match replaces an earlier one. `result` (of
// `resultSize` bytes) receives the full path of the match as it is spelled on
// disk, or an empty text when none was found. 0 only when `folder` cannot be
// listed.
int config_findFile(const char* folder, const char* fileName, char* result, size_t resultSize);

// Reset the module for tests: all folders empty.
void config_reset();
