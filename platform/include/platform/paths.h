// Where the program's files are: the install folder, application data and library names.
#pragma once

#include <string>
#include <string_view>

// The folder of the running program or driver library, ending with '/'.
// One per binary: each front end fills it once at start-up.
inline constexpr int INSTALL_DIR_SIZE = 260;
extern char install_dir[INSTALL_DIR_SIZE];

namespace platform {

// Cut `path` after its last '\' or '/', whichever comes last (the separator stays).
// Without a separator the path stays whole. The result is truncated to fit install_dir.
void set_install_dir_from(std::string_view path);

// install_dir := folder of /proc/self/exe.
void init_install_dir_from_program();

// install_dir := folder of the shared object that holds `address` (dladdr).
void init_install_dir_from_module(const void* address);

// Full path of the running program.
std::string program_path();

// "Name.dll" / "Name.DLL" -> "Name.so"; other names are returned unchanged.
std::string map_library_name(std::string_view name);

// The user's per-program settings folder: $XDG_CONFIG_HOME (else ~/.config) + "/" + program.
// Created when missing; ends with '/'. Empty when no home is known.
std::string app_data_dir(std::string_view program);

// Replace every '\' by '/'.
std::string to_native_path(std::string_view path);

}  // namespace platform
