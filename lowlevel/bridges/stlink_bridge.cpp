#include "lowlevel/bridges/stlink_bridge.h"

#include "lowlevel/bridges/bridge.h"
#include "lowlevel/uplevel/cortexm_regs.h"
#include "lowlevel/errors.h"
#include "platform/paths.h"

namespace {

bridge_set g_stlink;
using ops = bridge_ops<g_stlink>;

// The library from the driver's folder first, then by its plain name.
platform::LibHandle load_library() {
  const std::string file = platform::map_library_name(STLINK_LIBRARY);
  if (platform::LibHandle h = platform::dl_open(std::string(install_dir) + file)) return h;
  return platform::dl_open(file);
}

void write_demcr(const uplevel* outside, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  outside->writeMemRaw(DEMCR, bytes, 4);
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
  bridge_bind(g_stlink, device, setting);
  g_stlink.swBreakpoints.clear();
  g_stlink.hwBreakpoints.clear();
  for (watchpoint& w : g_stlink.watchpoints) w = watchpoint{};
  const int result = g_stlink.plugin->init(device, setting);
  if (result == 0) error_raise(ERR_BAD_DEVICE_NAME);
  return result;
}

int st_link_bridge_connect() {
  if (g_stlink.state != UPLEVEL_DISCONNECTED) return 1;
  const uplevel* outside = g_stlink.plugin;
  if (outside == nullptr || !outside->connect()) return error_raise(ERR_CONNECT_FAILED);
  outside->halt();
  write_demcr(outside, DEMCR_RESET_CATCH);
  outside->resetHalt();
  write_demcr(outside, DEMCR_TRCENA);
  bridge_connected(g_stlink);
  return 1;
}

void stlink_bridge_reset() {
  bridge_unload(g_stlink);
  g_stlink = bridge_set{};
}

const uplevel uplevel_stlink = {
    .init = st_link_bridge_init,
    .connect = st_link_bridge_connect,
    .disconnect = ops::disconnect,
    .resetHalt = ops::resetHalt,
    .readReg = ops::readReg,
    .writeReg = ops::writeReg,
    .readRegBlock = ops::readRegBlock,
    .writeRegBlock = ops::writeRegBlock,
    .writeMemRaw = ops::writeMemRaw,
    .readMemRaw = ops::readMemRaw,
    .readMem = ops::readMem,
    .writeMem = ops::writeMem,
    .queryBreakpoint = ops::queryBreakpoint,
    .setBreakpoint = ops::setBreakpoint,
    .clearBreakpoint = ops::clearBreakpoint,
    .clearAllBreakpoints = ops::clearAllBreakpoints,
    .insertBreakpoint = ops::insertBreakpoint,
    .liftBreakpoint = ops::liftBreakpoint,
    .liftAllBreakpoints = ops::liftAllBreakpoints,
    .queryWatchpoint = ops::queryWatchpoint,
    .setWatchpoint = ops::setWatchpoint,
    .clearWatchpoint = ops::clearWatchpoint,
    .clearAllWatchpoints = ops::clearAllWatchpoints,
    .insertAllWatchpoints = ops::insertAllWatchpoints,
    .setWatchpointIndexed = nullptr,
    .clearWatchpointAt = nullptr,
    .step = ops::step,
    .run = ops::run,
    .halt = ops::halt,
    .runUntilHalted = ops::runUntilHalted,
    .runToAddress = ops::runToAddress,
    .pollState = ops::pollState,
    .getStopReason = ops::getStopReason,
    .runWithPoll = ops::runWithPoll,
    .getLowlevel = no_lowlevel,
};
