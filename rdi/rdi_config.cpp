#include "rdi/rdi_config.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"
#include "lowlevel/fileio/ini_file.h"
#include "platform/paths.h"
#include "rdi/rdi_state.h"

namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void make_folder(const std::string& path) {
  if (!is_folder(path)) mkdir(path.c_str(), 0700);
}

void copy_name(char* dst, const char* src) {
  std::snprintf(dst, ADAPTER_SETTING_NAME_SIZE, "%s", src);
}

// Decimal value of a clock text; 0 for a text that is not a number.
uint32_t clock_value(const std::string& text) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  if (*s < '0' || *s > '9') return 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 10);
  return v > 0xFFFFFFFFull ? 0 : uint32_t(v);
}

int to_int(const std::string& text) { return std::atoi(text.c_str()); }

bool device_supports(int port) {
  const device_info* dev = rdi_state.device;
  if (dev == nullptr) return true;
  const debug_setting* ds = dev->debugSetting;
  if (ds == nullptr) return false;
  if (port == PORT_JTAG) return ds->jtag != nullptr && ds->jtag->supported != 0;
  return ds->swd != nullptr && ds->swd->supported != 0;
}

bool supports(const adapter_info* row, int port) {
  const int flag = port == PORT_JTAG ? row->jtagSupported : row->swdSupported;
  return flag != 0 && device_supports(port);
}

// The clock text as a value; nonzero becomes the clock, else error 3.
void apply_clock(const std::string& text) {
  const uint32_t clock = clock_value(text);
  if (clock != 0)
    rdi_state.settings.clock = clock;
  else
    error_raise(ERR_INVALID_ADAPTER_CLOCK);
}

}  // namespace

std::string rdi_configPath() {
  std::string base = platform::app_data_dir("");
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty()) return "config.ini";
  std::string dir = base + "/Tarvex";
  make_folder(dir);
  dir += "/ZuIARPlugin";
  make_folder(dir);
  if (!is_folder(dir)) dir = base;
  return dir + "/config.ini";
}

int rdi_loadConfig() {
  IniFile ini(rdi_state.configPath);
  ini.section = "Device";
  const std::string device = ini.readString("Device", "");
  if (device.empty()) return 0;
  rdi_setDevice(device.c_str());

  ini.section = "Adapter";
  rdi_setAdapter(ini.readString("AdapterName", "ZulinkEx").c_str());
  apply_clock(ini.readString("MaxClock", "300000"));

  ini.section = "Debug";
  rdi_setPort(strcasecmp(ini.readString("DebugPort", "SWD").c_str(), "JTAG") == 0 ? PORT_JTAG : PORT_SWD);
  rdi_setResetMode(to_int(ini.readString("ResetMode", "3")));
  rdi_state.settings.ifCacheRom = to_int(ini.readString("IfCacheRom", "0"));
  rdi_state.postRun = to_int(ini.readString("IfPostRun", "1"));
  return 1;
}

int rdi_resolveReset(int mode) {
  if (mode != 3) return mode;
  const device_info* dev = rdi_state.device;
  if (dev == nullptr || dev->debugSetting == nullptr) return 3;
  return dev->debugSetting->resetType;
}

int rdi_setDevice(const char* name) {
  if (name == nullptr) return 0;
  if (std::strcmp(name, rdi_state.settings.deviceName) == 0) return 1;
  copy_name(rdi_state.settings.deviceName, name);
  if (rdi_state.device != nullptr) device_release();
  rdi_state.device = nullptr;
  if (!device_load(name)) return 0;
  rdi_state.device = device_get();
  rdi_state.settings.resetType = reset_type(rdi_resolveReset(rdi_state.resetMode));
  return 1;
}

int rdi_setAdapter(const char* name) {
  if (name == nullptr) return 0;
  if (std::strcmp(name, rdi_state.settings.adapterName) == 0) return 1;
  copy_name(rdi_state.settings.adapterName, name);
  const adapter_info* row = adapter_getInfo(name);
  if (row == nullptr) return error_raise(ERR_INVALID_ADAPTER_NAME);
  rdi_state.settings.clock = row->defaultClock;
  adapter_setting& s = rdi_state.settings;
  const bool jtag = supports(row, PORT_JTAG), swd = supports(row, PORT_SWD);
  if (s.port == PORT_JTAG) {
    if (!jtag) {
      if (!swd) return error_overwrite(ERR_INVALID_PORT);
      s.port = PORT_SWD;
    }
  } else if (swd) {
    s.port = PORT_SWD;
  } else if (jtag) {
    s.port = PORT_JTAG;
  } else {
    return error_overwrite(ERR_INVALID_PORT);
  }
  return 1;
}

int rdi_setPort(int port) {
  const adapter_info* row = adapter_getInfo(rdi_state.settings.adapterName);
  if (row == nullptr) return 0;
  if ((port == PORT_JTAG || port == PORT_SWD) && !supports(row, port)) return error_raise(ERR_INVALID_PORT);
  rdi_state.settings.port = debug_port(port);
  return 1;
}

int rdi_setResetMode(int mode) {
  // Kinds are 0-2 and 3 the device's own; any other number stands for 3, so
  // that a reset always resets.
  if (mode < 0 || mode > 3) mode = 3;
  rdi_state.resetMode = mode;
  rdi_state.settings.resetType = reset_type(rdi_resolveReset(mode));
  return 1;
}

rdi_dialog_values rdi_dialogValuesFromState() {
  // During a session the dialog starts from what was confirmed last.
  if (rdi_state.pending) return *rdi_state.pending;
  rdi_dialog_values v;
  v.adapter = rdi_state.settings.adapterName;
  v.clock = std::to_string(rdi_state.settings.clock);
  v.port = rdi_state.settings.port == PORT_JTAG ? "JTAG" : "SWD";
  v.resetMode = rdi_state.resetMode;
  v.device = rdi_state.settings.deviceName;
  v.cacheValue = rdi_state.settings.ifCacheRom;
  v.runAfter = rdi_state.postRun;
  return v;
}

namespace {

bool wants_jtag(const rdi_dialog_values& v) { return strcasecmp(v.port.c_str(), "JTAG") == 0; }

// config.ini and the settings, key by key in the dialog's order.
void apply_now(const rdi_dialog_values& v) {
  IniFile ini(rdi_state.configPath);
  ini.section = "Device";
  ini.writeString("Device", v.device.c_str());
  rdi_setDevice(v.device.c_str());

  ini.section = "Adapter";
  ini.writeString("AdapterName", v.adapter.c_str());
  rdi_setAdapter(v.adapter.c_str());
  ini.writeString("MaxClock", v.clock.c_str());
  apply_clock(v.clock);

  ini.section = "Debug";
  rdi_setPort(wants_jtag(v) ? PORT_JTAG : PORT_SWD);
  ini.writeString("DebugPort", rdi_state.settings.port == PORT_JTAG ? "JTAG" : "SWD");
  ini.writeInt("ResetMode", v.resetMode);
  rdi_setResetMode(v.resetMode);
  ini.writeInt("IfCacheRom", v.cacheValue);
  ini.writeInt("IfPostRun", v.runAfter);
  rdi_state.settings.ifCacheRom = v.cacheValue;
  rdi_state.postRun = v.runAfter;
}

// Only config.ini. The port list offered only the adapter's ports; the
// device's say comes when the values are applied (and DebugPort is written
// again then).
void store_only(const rdi_dialog_values& v) {
  IniFile ini(rdi_state.configPath);
  ini.section = "Device";
  ini.writeString("Device", v.device.c_str());
  ini.section = "Adapter";
  ini.writeString("AdapterName", v.adapter.c_str());
  ini.writeString("MaxClock", v.clock.c_str());
  ini.section = "Debug";
  ini.writeString("DebugPort", wants_jtag(v) ? "JTAG" : "SWD");
  ini.writeInt("ResetMode", v.resetMode);
  ini.writeInt("IfCacheRom", v.cacheValue);
  ini.writeInt("IfPostRun", v.runAfter);
}

}  // namespace

void rdi_applyDialogValues(const rdi_dialog_values& v) {
  // The open connection goes on with its own device record and settings.
  if (rdi_state.sessionOpen) {
    store_only(v);
    rdi_state.pending = v;
    return;
  }
  rdi_state.pending.reset();
  apply_now(v);
}

void rdi_applyPending() {
  if (rdi_state.sessionOpen || !rdi_state.pending) return;
  const rdi_dialog_values v = *rdi_state.pending;
  rdi_state.pending.reset();
  apply_now(v);
}
