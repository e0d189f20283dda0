#include "zuflash/gui/last_config.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lowlevel/errors.h"
#include "lowlevel/fileio/ini_file.h"
#include "platform/paths.h"
#include "zuflash/device_context.h"

namespace {

// Reads from the file's text loaded once: the whole file may hold thousands of keys.
class IniText {
 public:
  explicit IniText(const std::string& path) { ini_loadFile(path.c_str(), text_); }

  std::string readString(const char* section, const char* key, const char* def) const {
    ini_position p{};
    if (ini_findKey(text_, section, key, &p) != INI_FOUND) return def;
    return text_.substr(p.valueStart, std::min(p.lineEnd - p.valueStart, INI_VALUE_MAX));
  }

  int readInt(const char* section, const char* key, int def) const {
    ini_position p{};
    if (ini_findKey(text_, section, key, &p) != INI_FOUND) return def;
    const std::string value = text_.substr(p.valueStart, std::min(p.lineEnd - p.valueStart, INI_INT_TEXT_MAX));
    return std::atoi(value.c_str());
  }

 private:
  std::string text_;
};

std::string indexed(const char* name, uint32_t i) { return name + std::to_string(i); }

}  // namespace

std::string last_config_path() {
  if (access(install_dir, W_OK) == 0) return std::string(install_dir) + LAST_CONFIG_FILE;
  const std::string dir = platform::app_data_dir("zuflash");
  if (dir.empty()) return std::string(install_dir) + LAST_CONFIG_FILE;
  return dir + LAST_CONFIG_FILE;
}

int last_config_read(const std::string& path, std::string* deviceName) {
  device_context& ctx = zuflash_context;
  const IniText ini(path);
  if (deviceName != nullptr) deviceName->clear();

  const std::string adapter = ini.readString("Adapter", "AdapterName", "");
  if (adapter.empty()) return 0;
  context_setAdapter(adapter.c_str());

  const std::string device = ini.readString("Device", "DeviceName", "");
  if (deviceName != nullptr) *deviceName = device;
  // No device chosen last time: nothing to load (an empty name is no device error).
  if (!device.empty()) context_setDevice(device.c_str());

  const int clock = ini.readInt("Adapter", "MaxClock", 0);
  if (clock != 0) ctx.setting.clock = static_cast<uint32_t>(clock);
  else error_raise(ERR_INVALID_ADAPTER_CLOCK);

  context_setPort(ini.readString("Adapter", "Port", "") == "SWD" ? PORT_SWD : PORT_JTAG);

  const int offset = ini.readInt("Context", "prgFlashOffset", 0);
  ctx.autoVerify = static_cast<uint32_t>(ini.readInt("Context", "AutoVerify", 1));
  ctx.postRun = static_cast<uint32_t>(ini.readInt("Context", "PostRun", 1));
  ctx.autoErase = static_cast<uint32_t>(ini.readInt("Context", "AutoErase", 1));
  context_setImage(ini.readString("Context", "ImageFile", "").c_str());

  const int n = ini.readInt("Context", "DriverNum", -1);
  for (uint32_t i = context_driverCount(); i > 0; --i) context_removeDriver(i - 1);

  // The driver each file entry became: a file that no longer loads takes no index,
  // and its sector choices must not land on the driver after it.
  std::array<int, CONTEXT_MAX_DRIVERS> loadedAs;
  loadedAs.fill(-1);
  for (int i = 0; i < n && i < static_cast<int>(CONTEXT_MAX_DRIVERS); ++i) {
    const std::string file = ini.readString("Context", indexed("DriverFile", i).c_str(), ">");
    if (file == ">" || ctx.algoType != 0) continue;
    const uint32_t before = context_driverCount();
    if (context_addDriver(file.c_str()) != 0) loadedAs[i] = static_cast<int>(before);
  }

  for (int i = 0; i < n && i < static_cast<int>(CONTEXT_MAX_DRIVERS); ++i) {
    const std::string section = indexed("Sectors", i);
    const int m = ini.readInt(section.c_str(), "SectorNum", -1);
    if (m == -1 || loadedAs[i] < 0) continue;
    const uint32_t count = std::min<uint32_t>(m < 0 ? 0 : static_cast<uint32_t>(m), CONTEXT_SELECT_SIZE);
    std::array<uint32_t, CONTEXT_SELECT_SIZE> select{};
    for (uint32_t j = 0; j < count; ++j) {
      char key[16];
      std::snprintf(key, sizeof key, "Sector%03u", j);
      const int v = ini.readInt(section.c_str(), key, -1);
      if (v == -1) continue;
      select[j] = v == 0 ? 0 : 1;
    }
    context_setSelection(static_cast<uint32_t>(loadedAs[i]), select.data(), count);
  }

  context_setOffset(static_cast<uint32_t>(offset));
  return 1;
}

int last_config_write(const std::string& path, int* error) {
  const device_context& ctx = zuflash_context;
  std::string text;
  ini_loadFile(path.c_str(), text);  // other contents of the file stay
  auto put = [&text](const std::string& section, const char* key, const std::string& value) {
    ini_setString(text, section.c_str(), key, value.c_str());
  };
  auto putInt = [&put](const std::string& section, const char* key, long long value) {
    put(section, key, std::to_string(value));
  };

  put("Device", "DeviceName", ctx.setting.deviceName);
  putInt("Adapter", "MaxClock", ctx.setting.clock);
  put("Adapter", "Port", ctx.setting.port == PORT_SWD ? "SWD" : "JTAG");
  put("Adapter", "AdapterName", ctx.setting.adapterName);
  putInt("Context", "prgFlashOffset", ctx.programOffset);
  putInt("Context", "AutoVerify", ctx.autoVerify);
  putInt("Context", "AutoErase", ctx.autoErase);
  putInt("Context", "PostRun", ctx.postRun);
  put("Context", "ImageFile", ctx.imageFile);
  const uint32_t n = context_driverCount();
  putInt("Context", "DriverNum", n);
  for (uint32_t i = 0; i < n; ++i) put("Context", indexed("DriverFile", i).c_str(), ctx.drivers[i]);
  for (uint32_t i = 0; i < n; ++i) {
    const std::string section = indexed("Sectors", i);
    const uint32_t count = driver_sectorCount(ctx.drivers[i]);
    putInt(section, "SectorNum", count);
    for (uint32_t j = 0; j < count && j < CONTEXT_SELECT_SIZE; ++j) {
      char key[16];
      std::snprintf(key, sizeof key, "Sector%03u", j);
      putInt(section, key, ctx.sectorSelect[i][j] != 0 ? 1 : 0);
    }
  }
  // Written whole or not at all: a file cut short would read back with its
  // later sectors unselected.
  const int written = ini_saveFile(path.c_str(), text);
  if (error != nullptr) *error = written != 0 ? 0 : errno;
  return written;
}
