#include "lowlevel/bridges/stlink_bridge.h"

#include "lowlevel/bridges/bridge.h"
#include "lowlevel/cortexm_regs.h"
#include "lowlevel/errors.h"
#include "platform/paths.h"

namespace {

bridge_set g_stlink;

// The library from the driver's folder first, then by its plain name.
platform::LibHandle load_library() {
  const std::string file = platform::map_library_name(STLINK_LIBRARY);
  if (platform::LibHandle h = platform::dl_open(std::string(install_dir) + file)) return h;
  return platform::dl_open(file);
}

void write_demcr(const uplevel* outside, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  outside->writeMemRaw(cortexm::DEMCR, bytes, 4);
}

// After the outside connect: halted, then reset with the reset vector caught,
// and only the trace enable left on.
void reset_with_vector_catch(const uplevel* outside) {
  outside->halt();
  write_demcr(outside, cortexm::DEMCR_RESET_CATCH);
  outside->resetHalt();
  write_demcr(outside, cortexm::DEMCR_TRCENA);
}

// Every register access goes through the outside table.
const debug_lowlevel* no_lowlevel() { return nullptr; }

}  // namespace

int st_link_bridge_init(device_info* device, adapter_setting* setting) {
  bridge_unload(g_stlink);
  g_stlink.module = load_library();
  if (g_stlink.module != nullptr) {
    auto get = reinterpret_cast<stlink_getDebugInterface_fn>(platform::dl_symbol(g_stlink.module, "getDebugInterface"));
    if (get != nullptr) g_stlink.plugin = get();
  }
  if (g_stlink.plugin == nullptr) {
    bridge_unload(g_stlink);
    return error_raise(ERR_LOAD_DLL);
  }
  return bridge_init(g_stlink, device, setting);
}

int st_link_bridge_connect() { return bridge_connect(g_stlink, reset_with_vector_catch); }

void stlink_bridge_reset() {
  bridge_unload(g_stlink);
  g_stlink = bridge_set{};
}

const uplevel uplevel_stlink =
    bridge_table<g_stlink>(st_link_bridge_init, st_link_bridge_connect, bridge_ops<g_stlink>::disconnect, no_lowlevel);
