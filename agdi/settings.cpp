#include "agdi/settings.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "platform/paths.h"

namespace {

char moduleFolder[INSTALL_DIR_SIZE];

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src); }

bool device_allows(const device_info* dev, uint32_t port) {
  if (dev == nullptr || dev->debugSetting == nullptr) return true;
  const debug_setting* d = dev->debugSetting;
  if (port == PORT_JTAG) return d->jtag == nullptr || d->jtag->supported != 0;
  return d->swd == nullptr || d->swd->supported != 0;
}

bool allows(const adapter_info* row, const device_info* dev, uint32_t port) {
  const int32_t adapterOk = port == PORT_JTAG ? row->jtagSupported : row->swdSupported;
  return adapterOk != 0 && device_allows(dev, port);
}

}  // namespace

const char* settings_moduleFolder() { return moduleFolder; }

void settings_setModuleFolder(const char* path) {
  moduleFolder[0] = '\0';
  if (path == nullptr) return;
  const char* cut = nullptr;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') cut = p;
  if (cut == nullptr) return;
  const size_t n = static_cast<size_t>(cut - path);
  if (n >= sizeof moduleFolder) return;
  std::memcpy(moduleFolder, path, n);
  moduleFolder[n] = '\0';
  // Plug-ins are loaded from the same folder.
  platform::set_install_dir_from(std::string(moduleFolder) + "/");
}

int config_loadDriver() {
  const std::string path = platform::to_native_path(std::string(moduleFolder) + "/Tarvex/ZuConfig.xml");
  return config_loadFrom(path.c_str());
}

void settings_defaults(driver_settings* s) {
  *s = {};
  s->adapter.port = static_cast<debug_port>(PORT_UNCHOSEN);
  s->adapter.resetType = static_cast<reset_type>(RESET_FROM_DEVICE);
  settings_setAdapter(s, "ZulinkEx");
}

int settings_resolveReset(driver_settings* s) {
  if (s->device != nullptr && s->device->debugSetting != nullptr)
    s->adapter.resetType = s->device->debugSetting->resetType;
  else
    s->adapter.resetType = static_cast<reset_type>(RESET_FROM_DEVICE);
  return 1;
}

int settings_setDevice(driver_settings* s, const char* name) {
  if (name == nullptr) return 0;
  // The same name again is a no-op, unless its earlier load failed: then it is retried.
  if (std::strcmp(name, s->adapter.deviceName) == 0 && s->device != nullptr) return 1;
  if (name[0] == '\0') return 0;
  char wanted[ADAPTER_SETTING_NAME_SIZE];
  copy_text(wanted, sizeof wanted, name);
  if (char* slash = std::strchr(wanted, '/')) *slash = 'x';
  copy_text(s->adapter.deviceName, sizeof s->adapter.deviceName, wanted);
  if (s->device != nullptr) device_release();
  s->device = nullptr;
  if (!device_load(s->adapter.deviceName)) return 0;
  s->device = device_get();
  if (s->adapter.resetType == RESET_FROM_DEVICE) settings_resolveReset(s);
  return 1;
}

int settings_portAllowed(const driver_settings* s, uint32_t port) {
  const adapter_info* row = adapter_getInfo(s->adapter.adapterName);
  if (row == nullptr) return port == PORT_SWD || port == PORT_JTAG;
  return allows(row, s->device, port) ? 1 : 0;
}

int settings_setAdapter(driver_settings* s, const char* name) {
  if (name == nullptr) return 0;
  if (std::strcmp(name, s->adapter.adapterName) == 0) return 1;
  copy_text(s->adapter.adapterName, sizeof s->adapter.adapterName, name);
  const adapter_info* row = adapter_getInfo(s->adapter.adapterName);
  if (row == nullptr) return error_raise(ERR_INVALID_ADAPTER_NAME);
  s->adapter.clock = row->defaultClock;
  const uint32_t first = s->adapter.port == PORT_JTAG ? PORT_JTAG : PORT_SWD;
  const uint32_t other = first == PORT_JTAG ? PORT_SWD : PORT_JTAG;
  if (allows(row, s->device, first)) {
    s->adapter.port = static_cast<debug_port>(first);
    return 1;
  }
  // The one place that forgets a pending error: the other port is tried afresh.
  error_clear();
  if (allows(row, s->device, other)) {
    s->adapter.port = static_cast<debug_port>(other);
    return 1;
  }
  return error_raise(ERR_INVALID_PORT);
}

int settings_setPort(driver_settings* s, uint32_t port) {
  const adapter_info* row = adapter_getInfo(s->adapter.adapterName);
  if (row == nullptr) return 0;
  if ((port == PORT_SWD || port == PORT_JTAG) && !allows(row, s->device, port))
    return error_raise(ERR_INVALID_PORT);
  s->adapter.port = static_cast<debug_port>(port);
  return 1;
}

const uplevel* settings_open(driver_settings* s) {
  if (s->device == nullptr || s->device->debugSetting == nullptr) {
    error_raise(ERR_DEVICE_NOT_FOUND);
    return nullptr;
  }
  if (s->adapter.adapterName[0] == '\0') {
    error_raise(ERR_INVALID_ADAPTER_NAME);
    return nullptr;
  }
  if (s->adapter.resetType == RESET_FROM_DEVICE) settings_resolveReset(s);
  const uplevel* up = uplevel_find(s->adapter.adapterName, s->device->debugSetting->arch);
  if (up == nullptr) {
    error_raise(ERR_ARCH_NOT_SUPPORTED);
    return nullptr;
  }
  if (!up->init(s->device, &s->adapter)) {
    error_raise(ERR_UPLEVEL_INIT);
    return nullptr;
  }
  return up;
}

int flm_count(const flm_list& list) {
  int n = 0;
  while (n < FLM_MAX && list[n][0] != '\0') ++n;
  return n;
}

int flm_add(flm_list& list, const char* path) {
  // A longer path would be cut into the name of another file: refused.
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= FLM_PATH_SIZE) return 0;
  const int n = flm_count(list);
  if (n >= FLM_MAX) return 0;
  copy_text(list[n], FLM_PATH_SIZE, path);
  return 1;
}

int flm_remove(flm_list& list, const char* path) {
  if (path == nullptr) return 0;
  const int n = flm_count(list);
  for (int i = 0; i < n; ++i) {
    if (strcasecmp(list[i], path) != 0) continue;
    for (int j = i; j + 1 < n; ++j) std::memcpy(list[j], list[j + 1], FLM_PATH_SIZE);
    std::memset(list[n - 1], 0, FLM_PATH_SIZE);
    return 1;
  }
  return 0;
}

void flm_fillFromDevice(flm_list& list, const device_info* dev) {
  if (dev == nullptr || dev->loaderCount <= 0 || dev->loaderPaths == nullptr) return;
  std::memset(list, 0, sizeof list);
  for (int i = 0; i < dev->loaderCount && i < FLM_MAX; ++i) flm_add(list, dev->loaderPaths[i]);
}
