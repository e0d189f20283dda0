// Binding, connecting, resetting and disconnecting the generic debug access.
#include <strings.h>

#include <cerrno>
#include <cstring>

#include "lowlevel/cortexm_regs.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/uplevel/uplevel_cmx.h"
#include "lowlevel/uplevel/uplevel_cmx_state.h"
#include "lowlevel/adapter/variant.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

using namespace cortexm;

// After connect's halt: looks at the core at most this often, 1 ms apart.
constexpr int kHaltConfirmPolls = 50;

// Code that a device whose flash holds no usable vector table is parked on:
// a vector table whose handlers branch to themselves, at the first RAM block
// (which such devices have at 0x20000000).
constexpr uint8_t kRamStub[48] = {
    0x60, 0x06, 0x00, 0x20,  // initial main stack pointer 0x20000660
    0x1D, 0x00, 0x00, 0x20,  // reset: the code at +0x1C
    0x21, 0x00, 0x00, 0x20,  // NMI: +0x20
    0x23, 0x00, 0x00, 0x20,  // HardFault: +0x22
    0x25, 0x00, 0x00, 0x20,  // MemManage: +0x24
    0x27, 0x00, 0x00, 0x20,  // BusFault: +0x26
    0x29, 0x00, 0x00, 0x20,  // UsageFault: +0x28
    0x03, 0x48, 0x00, 0x47,  // ldr r0, [pc, #12]; bx r0
    0xFE, 0xE7, 0xFE, 0xE7,  // b . (five exception entries)
    0xFE, 0xE7, 0xFE, 0xE7,
    0xFE, 0xE7, 0x00, 0x00,  // padding
    0x31, 0x00, 0x00, 0x20,  // branch target: +0x30, Thumb
};
constexpr uint32_t kStubVectorTable = 0x20000000;

bool name_begins(const char* name, const char* prefix) {
  return name != nullptr && strncasecmp(name, prefix, std::strlen(prefix)) == 0;
}

// Undo what connect opened, and leave the reason.
int connect_fail(int32_t code) {
  g_cmx.lowlevel->close();
  g_cmx.lowlevel->unload();
  return error_raise(code);
}

// A core that did not stop: the debug port's failed access when it flags one
// (20), else the reset's time-out.
int reset_fail() {
  ll_debug_port_failed(g_cmx.lowlevel->clearSticky);
  return connect_fail(ERR_RESET_TIMEOUT);
}

// True when the flash does not start with a vector table the core can boot
// from: its HardFault vector is not readable memory, or its initial stack
// pointer lies below RAM.
bool needs_ram_stub(const device_info* dev) {
  uint32_t vectors[4] = {};
  g_cmx.lowlevel->readBlock(dev->flashBlocks[0].addr, vectors, sizeof vectors);
  return !(uplevel_cmx_memAttr(vectors[3]) & MEM_READ) || vectors[0] < dev->ramBlocks[0].addr;
}

// Stops at the first failed transfer (the caller ends the connect).
void load_ram_stub(const device_info* dev, const transfer_watch& watch) {
  const debug_lowlevel* ll = g_cmx.lowlevel;
  ll->writeMem32(DEMCR, DEMCR_RESET_CATCH);
  ll->resetHalt(RESET_VECTOR);
  if (watch.failed()) return;
  ll->writeBlock(dev->ramBlocks[0].addr, kRamStub, sizeof kRamStub);
  ll->writeMem32(VTOR, kStubVectorTable);
  for (uint32_t reg : {HFSR, CFSR, DFSR}) {
    if (watch.failed()) return;
    ll->writeMem32(reg, ll->readMem32(reg));  // write-one-to-clear
  }
  ll->step();
}

// The reset of the normal path; its result, or 1 where none is looked at.
int reset_normal(const device_info* dev, reset_type wanted) {
  const debug_lowlevel* ll = g_cmx.lowlevel;
  if (name_begins(dev->name, "LPC12")) {
    ll->writeMem32(DEMCR, DEMCR_RESET_CATCH);
    ll->resetHalt(RESET_VECTOR);
    ll->writeCoreReg(REG_PC, 0xFFFFFFFE);
    ll->step();
    return 1;
  }
  if (name_begins(dev->name, "LPC17") && wanted == RESET_VECTOR) return ll->resetHalt(RESET_HARDWARE);
  return ll->resetHalt(wanted);
}

// Ends at once when a transfer fails: a silent adapter is not asked again.
bool confirm_halted(const transfer_watch& watch) {
  for (int i = 0; i < kHaltConfirmPolls && !watch.failed(); ++i) {
    if (g_cmx.lowlevel->isHalted()) return !watch.failed();
    platform::sleep_ms(1);
  }
  return false;
}

}  // namespace

int cmx_init(device_info* device, adapter_setting* setting) {
  cmx_guard guard(cmx_lock());
  // A live connection is ended first, so that its adapter and plug-in are
  // released rather than forgotten.
  if (cmx_connected()) cmx_disconnect(0);
  if (device == nullptr || setting == nullptr || device->debugSetting == nullptr) return error_raise(ERR_DEVICE_NOT_FOUND);
  const debug_lowlevel* ll = lowlevel_find(device->debugSetting->arch, setting->adapterName, setting->port);
  if (ll == nullptr) return error_raise(ERR_DEVICE_NOT_FOUND);
  g_cmx.lowlevel = ll;
  g_cmx.device = device;
  g_cmx.setting = setting;
  g_cmx.state = UPLEVEL_DISCONNECTED;
  g_cmx.stopReason = STOP_NONE;
  g_cmx.haltRequested = 0;
  return 1;
}

int cmx_connect() {
  cmx_guard guard(cmx_lock());
  if (g_cmx.state != UPLEVEL_DISCONNECTED) return 1;
  const debug_lowlevel* ll = g_cmx.lowlevel;
  if (ll == nullptr) return 0;
  device_info* dev = g_cmx.device;
  // The reset paths need the first flash and RAM blocks.
  if (dev->flashCount < 1 || dev->flashBlocks == nullptr || dev->ramCount < 1 || dev->ramBlocks == nullptr)
    return error_raise(ERR_DEVICE_NOT_FOUND);

  if (!ll->init(dev->debugSetting)) {
    if (variant_current().logLines && platform::log_enabled())
      platform::log_printf(platform::LOG_ERROR, "connect.init failed: %d", errno);
    return error_raise(ERR_LOAD_DLL);
  }
  // Once a transfer has failed the adapter's error ends the connect: nothing
  // read after it can be trusted, and a silent adapter is not polled on.
  const transfer_watch watch;
  if (!ll->open(g_cmx.setting->clock)) return connect_fail(ERR_ADAPTER_NOT_FOUND);
  int resetResult = ll->checkIdcode();
  if (!resetResult) return connect_fail(ERR_DEVICE_NOT_FOUND);
  ll->powerUp();
  for (uint32_t n = 0; n < CMX_DWT_MAX && !watch.failed(); ++n) ll->writeMem32(DWT_FUNCTION0 + DWT_STRIDE * n, 0);
  if (!watch.failed()) cmx_readDwtCount();
  if (!watch.failed()) ll->halt();
  if (watch.failed()) return connect_fail(ERR_USB_COMM);

  bool stub = name_begins(dev->name, "BX");
  if (!stub && !name_begins(dev->name, "LPC")) stub = needs_ram_stub(dev);
  if (watch.failed()) return connect_fail(ERR_USB_COMM);
  if (stub)
    load_ram_stub(dev, watch);
  else
    resetResult = reset_normal(dev, g_cmx.setting->resetType);
  if (watch.failed()) return connect_fail(ERR_USB_COMM);

  if (!ll->isHalted()) {
    if (watch.failed()) return connect_fail(ERR_USB_COMM);
    ll->halt();
    // A core that does not stop is no connection.
    if (!confirm_halted(watch)) return watch.failed() ? connect_fail(ERR_USB_COMM) : reset_fail();
    ll->writeCoreReg(REG_PC, dev->flashBlocks[0].addr);
  } else if (resetResult == 0) {
    return reset_fail();
  }
  g_cmx.swBreakpoints.clear();
  g_cmx.hwBreakpoints.clear();
  for (watchpoint& w : g_cmx.watchpoints) w = {};
  g_cmx.haltRequested = 0;
  g_cmx.state = UPLEVEL_HALTED;
  g_cmx.stopReason = STOP_RESET;
  uplevel_cmx_refresh();
  if (watch.failed()) {
    g_cmx.state = UPLEVEL_DISCONNECTED;
    g_cmx.stopReason = STOP_NONE;
    uplevel_cmx_freeCache();
    return connect_fail(ERR_USB_COMM);
  }
  return 1;
}

void cmx_resetHalt() {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected()) return;
  g_cmx.lowlevel->resetHalt(g_cmx.setting->resetType);
  g_cmx.state = UPLEVEL_HALTED;
  uplevel_cmx_refresh();
  g_cmx.stopReason = STOP_RESET;
}

const debug_lowlevel* cmx_getLowlevel() { return g_cmx.lowlevel; }

void cmx_disconnect(int32_t runAfter) {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected()) return;
  cmx_clearAllBreakpoints();
  cmx_clearAllWatchpoints();
  const debug_lowlevel* ll = g_cmx.lowlevel;
  // Halting debug and vector catch end before the target is let go.
  if (variant_current().demcrOffAtDisconnect) ll->writeMem32(DEMCR, 0);
  if (runAfter) {
    reset_type type = g_cmx.device->debugSetting->resetType;
    if (strcasecmp(g_cmx.setting->adapterName, "Rivet") == 0 || name_begins(g_cmx.device->name, "LPC12"))
      type = RESET_HARDWARE;
    ll->reset(type);
  }
  ll->close();
  ll->unload();
  uplevel_cmx_freeCache();
  g_cmx.state = UPLEVEL_DISCONNECTED;
  g_cmx.stopReason = STOP_NONE;
  g_cmx.haltRequested = 0;
}
