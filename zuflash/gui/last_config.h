// The last-configuration file zuflashLastConfig.ini: the dialog's choices of one
// run, restored by the next.
#pragma once

#include <string>

inline constexpr const char* LAST_CONFIG_FILE = "zuflashLastConfig.ini";

// install_dir + the file name when the program's folder is writable, else the
// same name in the user's settings folder (an installed program's folder is not).
std::string last_config_path();

// Applies the file to the device context, as the configuration page does when it
// opens. `deviceName` receives the device name read (empty when none). Returns 0
// when the file names no adapter (nothing else is read), else 1.
int last_config_read(const std::string& path, std::string* deviceName);

// Writes the device context's choices into the file (its other contents kept).
// The file is replaced whole: 1 when written; 0 with the old file as it was and
// the system's error number in `*error` (when not null).
int last_config_write(const std::string& path, int* error = nullptr);
