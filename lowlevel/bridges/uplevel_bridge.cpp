#include "lowlevel/bridges/uplevel_bridge.h"

#include <mutex>

#include "lowlevel/bridges/bridge.h"
#include "lowlevel/errors.h"
#include "platform/lock.h"
#include "platform/paths.h"

namespace {

bridge_set g_partner;
const plugin_flash_port* g_flash = nullptr;

void unload() {
  g_flash = nullptr;
  bridge_unload(g_partner);
}

// Only the plug-in beside the library's own binary is loaded.
platform::LibHandle load_library() {
  return platform::dl_open(std::string(install_dir) + platform::map_library_name(PARTNER_LIBRARY));
}

int partner_init(device_info* device, adapter_setting* setting) {
  // An earlier connection ends and its library is freed before another is loaded.
  bridge_disconnect(g_partner, 0);
  unload();
  g_partner.module = load_library();
  if (g_partner.module != nullptr) {
    auto getUplevel = reinterpret_cast<plugin_getUplevel_fn>(
        platform::dl_symbol(g_partner.module, PLUGIN_EXPORT_GET_UPLEVEL));
    auto getFlashPort = reinterpret_cast<plugin_getFlashPort_fn>(
        platform::dl_symbol(g_partner.module, PLUGIN_EXPORT_GET_FLASH_PORT));
    if (getUplevel != nullptr && getFlashPort != nullptr) {
      g_partner.plugin = getUplevel();
      g_flash = getFlashPort();
      g_partner.leftBehind = reinterpret_cast<plugin_getDisconnectReport_fn>(
          platform::dl_symbol(g_partner.module, PLUGIN_EXPORT_GET_DISCONNECT_REPORT));
    }
  }
  if (g_partner.plugin == nullptr || g_flash == nullptr) {
    unload();
    return error_raise(ERR_LOAD_DLL);
  }
  return bridge_init(g_partner, device, setting);
}

int partner_connect() { return bridge_connect(g_partner, nullptr); }

void partner_disconnect(int32_t runAfter) {
  bridge_disconnect(g_partner, runAfter);
  if (g_partner.module == nullptr) g_flash = nullptr;
}

const debug_lowlevel* partner_getLowlevel() {
  const uplevel* p = g_partner.plugin;
  return p != nullptr && p->getLowlevel != nullptr ? p->getLowlevel() : nullptr;
}

}  // namespace

const plugin_flash_port* uplevel_bridge_flash_port() { return g_partner.module != nullptr ? g_flash : nullptr; }

bool uplevel_bridge_adapterAnswers() {
  std::lock_guard<std::recursive_mutex> g(platform::process_lock());
  const uplevel* p = g_partner.plugin;
  if (p == nullptr || g_partner.state == UPLEVEL_DISCONNECTED) return false;
  const uint32_t state = p->pollState();
  return state == UPLEVEL_HALTED || state == UPLEVEL_RUNNING;
}

void uplevel_bridge_freeCache() {
  std::lock_guard<std::recursive_mutex> g(platform::process_lock());
  g_partner.cache.clear();
  bridge_refresh(g_partner);
}

void uplevel_bridge_reset() {
  unload();
  g_partner = bridge_set{};
}

const uplevel uplevel_bridge =
    bridge_table<g_partner>(partner_init, partner_connect, partner_disconnect, partner_getLowlevel);
