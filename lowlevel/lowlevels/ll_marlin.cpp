#include "lowlevel/lowlevels/ll_marlin.h"

#include "lowlevel/adiv5_regs.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/wire/cmd_marlin.h"
#include "lowlevel/wire/cmd_zulinkex.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/lowlevels/ll_rivet.h"
#include "lowlevel/lowlevels/ll_swd_memap.h"
#include "lowlevel/lowlevels/ll_zulinkex.h"
#include "lowlevel/wire/lowlevel_cmd.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace cortexm;

namespace {

using namespace adiv5;

constexpr uint32_t BLOCK_SIZE = 1024;
// Open succeeds with both of these set.
constexpr uint32_t STATUS_READY = 0x00100000 | 0x00010000;

struct marlin_state {
  const debug_setting* setting = nullptr;
  const swd_setting* swd = nullptr;
  const lowlevel_cmd_swd* cmd = nullptr;
  ll_breakpoints bp = {};
};

marlin_state g_ml;

// Every batch goes out padded to a multiple of 4 bytes.
int send() {
  cmd_pad();
  return cmd_flushAll();
}

int exchange(uint32_t n) {
  if (!send()) {
    cmd_receive(0);
    return 0;
  }
  return cmd_receive(n);
}

void queue_byte(uint8_t b) { cmd_put(&b, 1); }

swd_memap_link memap() { return {g_ml.cmd, send, exchange}; }

void queue_mem_write(uint32_t size, uint32_t addr, uint32_t value) { swd_memap_queue_write(memap(), size, addr, value); }
int mem_write(uint32_t size, uint32_t addr, uint32_t value) { return swd_memap_write(memap(), size, addr, value); }
bool mem_read(uint32_t size, uint32_t addr, uint32_t* value) { return swd_memap_read(memap(), size, addr, value); }


const ll_memory ml_mem = {mem_write, mem_read};
using slots = ll_memory_slots<ml_mem>;

int ml_init(const debug_setting* setting) {
  ll_marlin_reset();
  if (!adapter_loadDll("Marlin")) return 0;
  ll_marlin_bind(setting);
  return 1;
}

int ml_unload() { return adapter_unloadDll(); }

void ml_close() {
  if (adapter_plugin.handle == nullptr) return;
  queue_byte(ZX_LINK);
  queue_byte(0x00);
  send();
  adapter_close();
}

// The link-on packets go through the buffer, padded.
int send_link_on(const uint8_t* bytes, int n) {
  cmd_put(bytes, uint32_t(n));
  return send();
}

int ml_open(uint32_t clock_hz) {
  static const uint8_t link_on[] = {ZX_LINK, 0x01, ZX_LINK_OPTION, 0x00, ZX_PORT, ZX_PORT_SWD};
  static const zx_link link = {"marlin", link_on, sizeof link_on, send_link_on, STATUS_READY, STATUS_READY, ml_close};
  return zx_link_open(clock_hz, link);
}

uint32_t ml_readIdcode() {
  if (g_ml.cmd == nullptr) return 0xFFFFFFFFu;
  exchange(g_ml.cmd->readDP(DP_IDCODE));
  return cmd_getWord();
}

int ml_checkIdcode() {
  const uint32_t id = ml_readIdcode();
  if (g_ml.swd == nullptr) return 0;
  return ll_id_listed(g_ml.swd->expectedIds, g_ml.swd->expectedIdCount, id);
}

int ml_powerUp() { return swd_powerUp(memap(), g_ml.bp, ml_mem); }

// The read goes without padding; sticky errors found are cleared, so that
// later AP accesses work again.
uint32_t ml_clearSticky() {
  if (g_ml.cmd == nullptr) return 0xFFFFFFFFu;
  const uint32_t n = g_ml.cmd->readDP(DP_CTRL_STAT);
  if (cmd_flushAll())
    cmd_receive(n);
  else
    cmd_receive(0);
  const uint32_t value = g_ml.cmd->getReadValue();
  if (value & CTRL_STICKY) {
    g_ml.cmd->writeDP(DP_ABORT, ABORT_CLEAR_ALL);
    send();
  }
  return value;
}

uint32_t ml_getBlockSize() { return BLOCK_SIZE; }

void ml_writeBlock(uint32_t addr, const uint8_t* data, uint32_t count) {
  swd_memap_writeBlock(memap(), addr, data, count);
}

void ml_readBlock(uint32_t addr, uint32_t* words, uint32_t count) { swd_memap_readBlock(memap(), addr, words, count); }

uint32_t ml_readCoreReg(uint32_t selector) {
  if (!mem_write(LL_SIZE_WORD, DCRSR, selector & 0xFF)) return 0xFFFFFFFFu;
  return slots::readValue(LL_SIZE_WORD, DCRDR);
}

void ml_writeCoreReg(uint32_t selector, uint32_t value) {
  if (mem_write(LL_SIZE_WORD, DCRDR, value)) mem_write(LL_SIZE_WORD, DCRSR, (selector & 0xFF) | DCRSR_REGWNR);
}

void ml_writeCoreRegQueued(uint32_t selector, uint32_t value) {
  if (g_ml.cmd == nullptr) return;
  queue_mem_write(LL_SIZE_WORD, DCRDR, value);
  cmd_pad();
  queue_mem_write(LL_SIZE_WORD, DCRSR, (selector & 0xFF) | DCRSR_REGWNR);
  cmd_pad();
}

void ml_readCoreRegs(uint32_t* block) { swd_ap_readCoreRegs(g_ml.cmd, send, block); }
void ml_writeCoreRegs(const uint32_t* block) { swd_ap_writeCoreRegs(g_ml.cmd, send, block); }


void ml_runQueued() {
  if (g_ml.cmd != nullptr) queue_mem_write(LL_SIZE_WORD, DHCSR, DHCSR_RUN);
}

uint32_t ml_getHwBreakpointCount() { return ll_fpb_count(g_ml.bp); }
int ml_hasHwBreakpoint(uint32_t addr) { return ll_fpb_has(g_ml.bp, addr); }
int ml_setHwBreakpoint(uint32_t addr) { return ll_fpb_set(g_ml.bp, ml_mem, addr); }
void ml_clearHwBreakpoint(uint32_t addr) { ll_fpb_clear(g_ml.bp, ml_mem, addr); }
int ml_setSwBreakpoint(uint32_t addr) { return ll_sw_set(g_ml.bp, ml_mem, addr); }
void ml_clearSwBreakpoint(uint32_t addr) { ll_sw_clear(g_ml.bp, ml_mem, addr); }
void ml_maskSwBreakpoints(uint32_t addr, uint32_t count, uint8_t* buffer) { ll_sw_mask(g_ml.bp, addr, count, buffer); }

void line(uint8_t op) {
  queue_byte(op);
  send();
}

void ml_reset(reset_type type) {
  if (type == RESET_HARDWARE) {
    line(ZX_RESET_ASSERT);
    platform::sleep_ms(LL_RESET_PULSE_MS);
    line(ZX_RESET_RELEASE);
  } else {
    ll_reset_software(ml_mem, type);
  }
}

int ml_resetHalt(reset_type type) { return ll_reset_halt(ml_mem, ml_reset, type, 0, ml_clearSticky); }

void ml_pulseReset(uint32_t flags) {
  if (flags & 1) line(ZX_RESET_ASSERT);
  if (flags & 2) {
    platform::sleep_ms(LL_RESET_PULSE_MS);
    line(ZX_RESET_RELEASE);
  }
}

void ml_flush() { cmd_flushAll(); }

}  // namespace

void ll_marlin_reset() {
  g_ml = marlin_state{};
  cmd_reset();
}

void ll_marlin_bind(const debug_setting* setting) {
  ll_marlin_reset();
  g_ml.setting = setting;
  g_ml.swd = setting != nullptr ? setting->swd : nullptr;
  g_ml.cmd = &marlin_swd_cmd;
}

const debug_lowlevel ll_marlin = {
    .name = "marlin sed debug lowlevel",
    .init = ml_init,
    .unload = ml_unload,
    .open = ml_open,
    .close = ml_close,
    .readIdcode = ml_readIdcode,
    .checkIdcode = ml_checkIdcode,
    .powerUp = ml_powerUp,
    .clearSticky = ml_clearSticky,
    .writeMem8 = slots::writeMem8,
    .writeMem16 = slots::writeMem16,
    .writeMem32 = slots::writeMem32,
    .readMem8 = slots::readMem8,
    .readMem16 = slots::readMem16,
    .readMem32 = slots::readMem32,
    .getBlockSize = ml_getBlockSize,
    .writeBlock = ml_writeBlock,
    .readBlock = ml_readBlock,
    .readCoreReg = ml_readCoreReg,
    .writeCoreReg = ml_writeCoreReg,
    .readCoreRegs = ml_readCoreRegs,
    .writeCoreRegs = ml_writeCoreRegs,
    .halt = slots::halt,
    .isHalted = slots::isHalted,
    .step = slots::step,
    .run = slots::run,
    .getHwBreakpointCount = ml_getHwBreakpointCount,
    .setHwBreakpoint = ml_setHwBreakpoint,
    .clearHwBreakpoint = ml_clearHwBreakpoint,
    .hasHwBreakpoint = ml_hasHwBreakpoint,
    .setSwBreakpoint = ml_setSwBreakpoint,
    .clearSwBreakpoint = ml_clearSwBreakpoint,
    .maskSwBreakpoints = ml_maskSwBreakpoints,
    .reset = ml_reset,
    .resetHalt = ml_resetHalt,
    .pulseReset = ml_pulseReset,
    .writeCoreRegQueued = ml_writeCoreRegQueued,
    .flush = ml_flush,
    .runQueued = ml_runQueued,
    .readDhcsr = nullptr,
    .readQueued = rivet_readQueued,
};
