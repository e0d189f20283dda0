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

// A folder of the XDG base-directory rules: $<xdgVar>, else $HOME/<underHome>.
// Only absolute paths count (a relative or empty value is ignored); empty when
// neither gives one, so nothing is ever placed relative to the working folder.
std::string xdg_base_dir(const char* xdgVar, std::string_view underHome);

// Makes the absolute folder `path` and its missing parents, each with mode 0700;
// false when one cannot be made (a name that exists already counts as made).
bool make_folders(const std::string& path);

// The user's cache folder: $XDG_CACHE_HOME, else $HOME/.cache; empty when unknown.
std::string user_cache_dir();

// The user's per-program settings folder: $XDG_CONFIG_HOME (else ~/.config) + "/" + program.
// Created when missing; ends with '/'. Empty when no home is known.
std::string app_data_dir(std::string_view program);

// Replace every '\' by '/'.
std::string to_native_path(std::string_view path);

}  // namespace platform
