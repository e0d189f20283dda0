#include "platform/dynlib.h"

#include <dlfcn.h>

#include <atomic>

namespace platform {
namespace {
std::atomic<const DlHooks*> g_hooks{nullptr};
}

void set_dl_hooks(const DlHooks* hooks) { g_hooks.store(hooks); }

LibHandle dl_open(const std::string& path) {
  if (const DlHooks* h = g_hooks.load(); h != nullptr) return h->open(path);
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* dl_symbol(LibHandle lib, const char* name) {
  if (lib == nullptr) return nullptr;
  if (const DlHooks* h = g_hooks.load(); h != nullptr) return h->symbol(lib, name);
  return dlsym(lib, name);
}

void dl_close(LibHandle lib) {
  if (lib == nullptr) return;
  if (const DlHooks* h = g_hooks.load(); h != nullptr) return h->close(lib);
  dlclose(lib);
}

std::string dl_error() {
  if (g_hooks.load() != nullptr) return "not in the in-process library table";
  const char* e = dlerror();
  return e != nullptr ? e : "";
}

}  // namespace platform
