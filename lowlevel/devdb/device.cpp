#include "lowlevel/devdb/device.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lowlevel/devdb/debug_setting.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/devdb/xml_file.h"
#include "lowlevel/errors.h"

namespace {

// Longest chip name: its file name (name + ".xml") has at most 31 characters.
constexpr size_t kChipNameMax = 27;

// The device record and everything it points into. Assigning a fresh state
// frees all of it.
struct devdb_state {
  device_info record{};
  int loaded = 0;
  std::unique_ptr<TiXmlDocument> chipDoc;
  std::unique_ptr<debug_setting_store> debug;
  std::vector<mem_block> flash;
  std::vector<mem_block> ram;
  std::vector<std::array<char, DEVICE_PATH_SIZE>> loaders;
  std::vector<char*> loaderPtrs;
};

devdb_state g_db;

int fail(int32_t code) {
  device_release();
  return error_raise(code);
}

int load_loaders(const TiXmlElement* device) {
  const char* flashDir = config_get()->flashDir;
  const std::vector<const TiXmlElement*> list = xml_listFrom(device->FirstChildElement("FlashLoader"), "loader");
  g_db.loaders.assign(list.size(), {});
  for (size_t i = 0; i < list.size(); ++i)
    if (!xml_expandPath(xml_text(list[i]), "$TOOLKIT_FLASH_DIR$", flashDir, g_db.loaders[i].data(), DEVICE_PATH_SIZE))
      return 0;
  for (auto& buf : g_db.loaders) g_db.loaderPtrs.push_back(buf.data());
  return 1;
}

}  // namespace

device_info* device_get() { return &g_db.record; }

int device_isLoaded() { return g_db.loaded; }

void device_release() { g_db = devdb_state{}; }

void devdb_reset() { device_release(); }

int device_findXml(char* result, const char* chipName) {
  if (result == nullptr) return 0;
  result[0] = '\0';
  const char* configDir = config_get()->configDir;
  if (chipName == nullptr || configDir[0] == '\0') return 0;
  const std::string folder = std::string(configDir) + "/devices";
  const std::string file = std::string(chipName) + ".xml";
  return config_findFile(folder.c_str(), file.c_str(), result, DEVICE_PATH_SIZE) && result[0] != '\0' ? 1 : 0;
}

int device_load(const char* chipName) {
  device_release();
  if (chipName == nullptr) return fail(ERR_BAD_DEVICE_NAME);
  const size_t len = strnlen(chipName, kChipNameMax + 1);
  // A name that cannot be a file name of the database is no device name.
  if (len == 0 || len > kChipNameMax || std::strchr(chipName, '/') != nullptr) return fail(ERR_BAD_DEVICE_NAME);

  char path[DEVICE_PATH_SIZE];
  if (!device_findXml(path, chipName)) return fail(ERR_DEVICE_XML_NOT_FOUND);
  g_db.chipDoc = std::make_unique<TiXmlDocument>();
  if (!xml_loadFile(*g_db.chipDoc, path)) return fail(ERR_DEVICE_XML_NOT_FOUND);
  const TiXmlElement* device = g_db.chipDoc->FirstChildElement("Device");
  if (device == nullptr) return fail(ERR_DEVICE_XML_BAD);

  device_info& d = g_db.record;
  d.name = xml_text(device->FirstChildElement("Name"));
  d.vendor = xml_text(device->FirstChildElement("Vendor"));
  d.family = xml_text(device->FirstChildElement("Family"));

  const TiXmlElement* setting = device->FirstChildElement("DebugSetting");
  char debugPath[DEVICE_PATH_SIZE];
  if (setting == nullptr ||
      !xml_expandPath(xml_text(setting), "$TOOLKIT_CONFIG_DIR$", config_get()->configDir, debugPath, sizeof debugPath))
    return fail(ERR_DEBUG_SETTING);
  g_db.debug = std::make_unique<debug_setting_store>();
  if (!device_loadDebugSetting(debugPath, *g_db.debug)) return fail(ERR_DEBUG_SETTING);
  d.debugSetting = &g_db.debug->setting;
  d.memMapCount = static_cast<int32_t>(g_db.debug->memMap.size() - 1);
  d.memMapBlocks = g_db.debug->memMap.data();

  g_db.flash = xml_readBlocks(device->FirstChildElement("Flash"));
  g_db.ram = xml_readBlocks(device->FirstChildElement("Ram"));
  d.flashCount = static_cast<int32_t>(g_db.flash.size());
  d.flashBlocks = g_db.flash.empty() ? nullptr : g_db.flash.data();
  d.ramCount = static_cast<int32_t>(g_db.ram.size());
  d.ramBlocks = g_db.ram.empty() ? nullptr : g_db.ram.data();

  if (!load_loaders(device)) return fail(ERR_DEVICE_XML_BAD);
  d.loaderCount = static_cast<int32_t>(g_db.loaderPtrs.size());
  d.loaderPaths = g_db.loaderPtrs.empty() ? nullptr : g_db.loaderPtrs.data();

  g_db.loaded = 1;
  return 1;
}
