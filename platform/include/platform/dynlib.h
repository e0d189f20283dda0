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

// Test seam: route dl_open, dl_symbol and dl_close to an in-process table of
// libraries (null restores dlopen). A program that links a plug-in's code
// into itself serves it this way under the plug-in's file name.
struct DlHooks {
  LibHandle (*open)(const std::string& path);
  void* (*symbol)(LibHandle lib, const char* name);
  void (*close)(LibHandle lib);
};
void set_dl_hooks(const DlHooks* hooks);

}  // namespace platform
