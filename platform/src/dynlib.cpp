#include "platform/dynlib.h"

#include <dlfcn.h>

namespace platform {

LibHandle dl_open(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* dl_symbol(LibHandle lib, const char* name) {
  if (lib == nullptr) return nullptr;
  return dlsym(lib, name);
}

void dl_close(LibHandle lib) {
  if (lib != nullptr) dlclose(lib);
}

std::string dl_error() {
  const char* e = dlerror();
  return e != nullptr ? e : "";
}

}  // namespace platform
