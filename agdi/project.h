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
// the elements it opens; it links each element by walking up to the document
// and each attribute by comparing it with the element's others, so its time
// grows with the depth times the elements and with the square of the
// attributes on one element. The .uvproj reader parses only a text that the
// parse would take no deeper than PROJECT_UVPROJ_DEPTH_MAX, with at most
// PROJECT_UVPROJ_ATTRIBUTES_MAX attributes on any element, at most
// PROJECT_UVPROJ_OPENINGS_MAX '<' and at most PROJECT_UVPROJ_BYTES_MAX bytes
// (project_uvprojParsable): such a text is read in well under a second, and a
// real project, however many files it lists, nests fewer than twenty deep with
// a few attributes on its root alone.
inline constexpr size_t PROJECT_UVPROJ_DEPTH_MAX = 256;
inline constexpr size_t PROJECT_UVPROJ_ATTRIBUTES_MAX = 64;
inline constexpr size_t PROJECT_UVPROJ_OPENINGS_MAX = size_t(1) << 16;
inline constexpr size_t PROJECT_UVPROJ_BYTES_MAX = size_t(8) << 20;
bool project_uvprojParsable(const std::string& text);
// The depth the parse reaches on the text (a top-level element counts 1).
size_t project_uvprojNestingBound(const std::string& text);
// The parse runs on a thread of its own whose stack holds as many levels as
// the text opens: the parser takes about 210 bytes a level (element parse,
// value read, node identification, and the destructor on the way back).
inline constexpr size_t PROJECT_UVPROJ_LEVEL_BYTES = 1024;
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
