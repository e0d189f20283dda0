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

// The XML parser enters each element in a call of its own, nested as deep as
// the elements it opens, and every element it opens starts at a '<' of its own
// in the text: the number of '<' bounds the depth it reaches, however it
// tokenises the rest. The .uvproj reader parses on a thread whose stack holds
// that many levels. The parser's time grows with the square of the depth
// (about 2 s for 20,000 levels), so a text with more than
// PROJECT_UVPROJ_OPENINGS_MAX '<' is not parsed; a real project, however
// many files it lists, nests about ten deep and holds far fewer.
inline constexpr size_t PROJECT_UVPROJ_OPENINGS_MAX = size_t(1) << 16;
// Stack per level: the parser takes about 210 bytes a level (element parse,
// value read, node identification, and the destructor on the way back).
inline constexpr size_t PROJECT_UVPROJ_LEVEL_BYTES = 1024;
size_t project_uvprojNestingBound(const std::string& text);
// Stack of the parse thread for a text of that bound.
size_t project_uvprojStackBytes(size_t bound);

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
