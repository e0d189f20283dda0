// Reading the target device from the host's project (.uvproj or .Uv2) and the
// host's installation folder.
#pragma once

#include <string>

inline constexpr int PROJECT_DEVICE_SIZE = 50;

struct project_info {
  char deviceName[PROJECT_DEVICE_SIZE];  // kept between reads
};

project_info& project_get();

// Names from the project's dependency file (the project path with the text
// after its last '.' replaced by "dep"): project and target, the first two
// single-quoted texts of its first line. 1/0.
int project_depNames(const char* projectPath, std::string& projectName, std::string& targetName);

// File-name part of `path` up to its first '.'. 0 only for a null path.
int project_targetFromPath(const char* path, std::string& targetName);

int project_readUvproj(const char* path, const char* targetName, project_info* record);
void project_readUv2(const char* path, const char* targetName, project_info* record);

// The installation folder: the text before the first "\ARM\BIN" (or
// "/ARM/BIN") of `path`, with a separator after it; empty without one.
void project_setKeilRoot(const char* path);
const char* project_keilRoot();

// Folder part of a path, up to and including its last separator.
std::string project_folderOf(const char* path);
// 1 when a regular file exists at the path (separators of either kind).
bool project_exists(const std::string& path);

void project_reset();
