#include "lowlevel/lowlevels/ll_zulinkex_jtag.h"

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/lowlevels/ll_zulinkex.h"
#include "lowlevel/wire/cmd_zulinkex.h"

using namespace cortexm;

namespace {

constexpr uint32_t STATUS_JTAG_READY = 0x00200000;

using zxj = jtag_slots<g_zxj>;

int zxj_init(const debug_setting* setting) {
  ll_zulinkex_reset();
  if (!adapter_loadDll("ZulinkEx")) return 0;
  ll_zulinkex_jtag_bind(setting);
  return 1;
}

int zxj_open(uint32_t clock_hz) {
  // Link on, port JTAG, then TMS 1, 1, 1, 1, 1, 0: Test-Logic-Reset, Run-Test/Idle.
  static const uint8_t link_on[] = {ZX_LINK, 0x01, ZX_LINK_OPTION, 0x00, ZX_PORT, ZX_PORT_JTAG, ZX_TMS, 0x05, 0x3E};
  return zx_open_link(clock_hz, link_on, sizeof link_on, STATUS_JTAG_READY);
}

// The reset line: 0x84 written directly, held 10 ms, 0x85 written directly.
void zxj_reset(reset_type type) {
  if (type == RESET_HARDWARE)
    zx_pulseReset(3);
  else
    ll_reset_software(zxj::mem, type);
}

int zxj_resetHalt(reset_type type) { return ll_reset_halt(zxj::mem, zxj_reset, type, DEMCR_TRCENA, zxj::clearSticky); }

}  // namespace

void ll_zulinkex_jtag_bind(const debug_setting* setting) {
  ll_zulinkex_reset();
  g_zxj.setting = setting;
  g_zxj.chain = setting != nullptr ? setting->jtag : nullptr;
  g_zxj.cmd = &zulinkex_jtag_cmd;
  g_zxj.bp = &ll_zulinkex_breakpoints();
}

const debug_lowlevel ll_zulinkex_jtag = {
    .name = "zulinkex jtag debug lowlevel",
    .init = zxj_init,
    .unload = adapter_unloadDll,
    .open = zxj_open,
    .close = zx_close,
    .readIdcode = zxj::readIdcode,
    .checkIdcode = zxj::checkIdcode,
    .powerUp = zxj::powerUp,
    .clearSticky = zxj::clearSticky,
    .writeMem8 = zxj::writeMem8,
    .writeMem16 = zxj::writeMem16,
    .writeMem32 = zxj::writeMem32,
    .readMem8 = zxj::readMem8,
    .readMem16 = zxj::readMem16,
    .readMem32 = zxj::readMem32,
    .getBlockSize = zxj::getBlockSize,
    .writeBlock = zxj::writeBlock,
    .readBlock = zxj::readBlock,
    .readCoreReg = zxj::readCoreReg,
    .writeCoreReg = zxj::writeCoreReg,
    .readCoreRegs = zxj::readCoreRegs,
    .writeCoreRegs = zxj::writeCoreRegs,
    .halt = zxj::halt,
    .isHalted = zxj::isHalted,
    .step = zxj::step,
    .run = zxj::run,
    .getHwBreakpointCount = zx_getHwBreakpointCount,
    .setHwBreakpoint = zxj::setHwBreakpoint,
    .clearHwBreakpoint = zxj::clearHwBreakpoint,
    .hasHwBreakpoint = zx_hasHwBreakpoint,
    .setSwBreakpoint = zxj::setSwBreakpoint,
    .clearSwBreakpoint = zxj::clearSwBreakpoint,
    .maskSwBreakpoints = zx_maskSwBreakpoints,
    .reset = zxj_reset,
    .resetHalt = zxj_resetHalt,
    .pulseReset = zx_pulseReset,
    .writeCoreRegQueued = zxj::writeCoreRegQueued,
    .flush = zxj::flush,
    .runQueued = zxj::runQueued,
    .readDhcsr = nullptr,
    .readQueued = zxj::readQueued,
};
