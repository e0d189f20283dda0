// Loading shared objects at run time.
#pragma once

#include <string>

namespace platform {

using LibHandle = void*;

// dlopen(RTLD_NOW | RTLD_LOCAL); nullptr on failure (dl_error() tells why).
LibHandle dl_open(const std::string& path);
void* dl_symbol(LibHandle lib, const char* name);
void dl_close(LibHandle lib);
std::string dl_error();

}  // namespace platform
