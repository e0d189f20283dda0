// A plug-in file from the build's output folder, opened for a test, with its
// five entry points bound by name.
#pragma once

#include <dlfcn.h>

#include <string>

#include "lowlevel/adapter/adapter_plugin.h"

struct PlugIn {
  PlugIn() = default;
  explicit PlugIn(const char* file) { open(file); }
  void open(const char* file) {
    lib = dlopen((std::string(TARVEX_BIN_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    connect = reinterpret_cast<adapter_connect_fn>(dlsym(lib, ADAPTER_EXPORT_CONNECT));
    disconnect = reinterpret_cast<adapter_disconnect_fn>(dlsym(lib, ADAPTER_EXPORT_DISCONNECT));
    read = reinterpret_cast<adapter_read_fn>(dlsym(lib, ADAPTER_EXPORT_READ));
    write = reinterpret_cast<adapter_write_fn>(dlsym(lib, ADAPTER_EXPORT_WRITE));
    setDbgClock = reinterpret_cast<adapter_setDbgClock_fn>(dlsym(lib, ADAPTER_EXPORT_SET_DBG_CLOCK));
  }
  ~PlugIn() {
    if (lib != nullptr) dlclose(lib);
  }
  PlugIn(const PlugIn&) = delete;
  PlugIn& operator=(const PlugIn&) = delete;
  bool complete() const { return connect && disconnect && read && write && setDbgClock; }
  void* lib = nullptr;
  adapter_connect_fn connect = nullptr;
  adapter_disconnect_fn disconnect = nullptr;
  adapter_read_fn read = nullptr;
  adapter_write_fn write = nullptr;
  adapter_setDbgClock_fn setDbgClock = nullptr;
};
