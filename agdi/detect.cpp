#include "agdi/detect.h"

#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "agdi/settings.h"
#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/devdb/debug_setting.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/devdb/xml_file.h"

namespace {

struct known_port {
  uint32_t idcode;
  const char* text;
};
constexpr known_port kKnown[] = {{0x0BB11477, "ARM CoreSight SW-DP"}, {0x2BA01477, "ARM CoreSight SW-DP"},
                                 {0x1BA01477, "ARM CoreSight SW-DP"}, {0x4BA00477, "ARM CoreSight JTAG-DP"},
                                 {0x3BA00477, "ARM CoreSight JTAG-DP"}};

bool supports(const debug_setting& d, uint32_t port) {
  if (port == PORT_JTAG) return d.jtag != nullptr && d.jtag->supported != 0;
  return d.swd != nullptr && d.swd->supported != 0;
}

// init, open, readIdcode, close, unload; the IDCODE stays as it was when open fails.
void probe(const debug_lowlevel* ll, const debug_setting* setting, uint32_t clock, uint32_t* idcode) {
  if (!ll->init(setting)) return;
  if (ll->open(clock)) *idcode = ll->readIdcode();
  ll->close();
  ll->unload();
}

bool usable(uint32_t id) { return id != 0 && id != 0xFFFFFFFF; }

}  // namespace

int device_debuggerPath(const char* deviceName, std::string& path) {
  if (deviceName == nullptr || !config_loadDriver()) return 0;
  char xml[DEVICE_PATH_SIZE];
  if (!device_findXml(xml, deviceName) || xml[0] == '\0') return 0;
  TiXmlDocument doc;
  if (!xml_loadFile(doc, xml)) return 0;
  TiXmlElement* root = doc.RootElement();
  TiXmlElement* ds = root != nullptr ? root->FirstChildElement("DebugSetting") : nullptr;
  const char* text = ds != nullptr ? ds->GetText() : nullptr;
  if (text == nullptr) return 0;
  path = text;
  static const std::string kKey = "$TOOLKIT_CONFIG_DIR$";
  for (size_t at; (at = path.find(kKey)) != std::string::npos;) path.replace(at, kKey.size(), config_get()->configDir);
  return 1;
}

int debugger_load(const char* path, debug_setting_store& store) {
  return path != nullptr && device_loadDebugSetting(path, store);
}

int detect_debug_port(detect_result* result, const char* deviceName, const char* adapterName, uint32_t port,
                      uint32_t clock) {
  if (result == nullptr) return 0;
  *result = {};
  if (adapterName == nullptr || adapterName[0] == '\0' || port == PORT_UNCHOSEN) return 0;
  uint32_t idcode = 0;
  bool done = false;
  if (deviceName != nullptr && deviceName[0] != '\0') {
    std::string path;
    debug_setting_store store;
    if (device_debuggerPath(deviceName, path) && debugger_load(path.c_str(), store)) {
      const debug_lowlevel* ll = lowlevel_find(store.setting.arch, adapterName, static_cast<int>(port));
      if (ll != nullptr && supports(store.setting, port)) {
        probe(ll, &store.setting, clock, &idcode);
        done = usable(idcode);
      }
    }
  }
  if (!done && config_loadDriver()) {
    const debug_lowlevel* ll = lowlevel_find("Cortex-M0", adapterName, static_cast<int>(port));
    for (const char* file : {"cortex-m0.xml", "cortex-m3.xml", "stm32_cl.xml"}) {
      if (ll == nullptr) break;
      char found[TOOLKIT_PATH_SIZE * 2] = "";
      // The files of the "debugger" folder, else of the shipped "debuggers"
      // folder, whatever their letter case.
      for (const char* sub : {"/debugger", "/debuggers"}) {
        const std::string folder = std::string(config_get()->configDir) + sub;
        if (config_findFile(folder.c_str(), file, found, sizeof found) && found[0] != '\0') break;
      }
      if (found[0] == '\0') continue;
      debug_setting_store store;
      if (!debugger_load(found, store) || !supports(store.setting, port)) continue;
      probe(ll, &store.setting, clock, &idcode);
      if (usable(idcode)) break;
    }
  }
  result->idcode = idcode;
  for (const known_port& k : kKnown) {
    if (k.idcode != idcode) continue;
    std::snprintf(result->text, sizeof result->text, "%s", k.text);
    return 1;
  }
  return 0;
}
