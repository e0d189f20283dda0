#include "lowlevel/lowlevels/ll_zulinkex_swd.h"

#include <cstring>

#include "lowlevel/adiv5_regs.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/wire/cmd_zulinkex.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_swd_memap.h"
#include "lowlevel/lowlevels/ll_zulinkex.h"
#include "lowlevel/lowlevels/ll_zulinkex_status.h"
#include "lowlevel/wire/lowlevel_cmd.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace cortexm;

namespace {

using namespace adiv5;

constexpr uint32_t SIZE_BYTE = LL_SIZE_BYTE, SIZE_HALF = LL_SIZE_HALF, SIZE_WORD = LL_SIZE_WORD;

constexpr uint32_t BLOCK_SIZE = 1024;

constexpr uint32_t STATUS_SWD_READY = 0x00100000;

// --- Transport --------------------------------------------------------------

int send() {
  g_zx.queuedWrites = false;
  return cmd_flushAll();
}

// Ends the AP access that kept answering WAIT, before a batch goes out again.
void queue_abort() { g_zx.cmd->writeDP(DP_ABORT, ABORT_DAPABORT); }

// Send the batch and receive its n reply bytes, both framed by the adapter's
// status word: a reply is used only when no access was dropped before or in
// it. Every batch with a reply reads, or writes only the address and control
// registers of its reads, so it may go out again, unless queued writes ride
// along. A failed exchange leaves an empty reply.
int exchange(uint32_t n) {
  const bool repeatable = !g_zx.queuedWrites;
  g_zx.queuedWrites = false;
  return zx_status_exchange(n, repeatable ? queue_abort : nullptr);
}

// Mirror every reply byte back into bit order.
void unmirror_reply() { bits_reverseBytes(cmd_buf, cmd_replyLen); }

void queue_select_csw(uint32_t csw) {
  g_zx.cmd->writeDP(DP_SELECT, 0);
  g_zx.cmd->writeAP(AP_CSW, csw);
}

// Replies come back mirrored: put them in bit order at once.
int exchange_in_order(uint32_t n) {
  const int r = exchange(n);
  unmirror_reply();
  return r;
}

swd_memap_link memap() { return {g_zx.cmd, send, exchange_in_order}; }

void queue_mem_write(uint32_t size, uint32_t addr, uint32_t value) { swd_memap_queue_write(memap(), size, addr, value); }
int mem_write(uint32_t size, uint32_t addr, uint32_t value) { return swd_memap_write(memap(), size, addr, value); }
bool mem_read(uint32_t size, uint32_t addr, uint32_t* value) { return swd_memap_read(memap(), size, addr, value); }


const ll_memory zx_mem = {mem_write, mem_read};
using slots = ll_memory_slots<zx_mem>;

// --- Slots ------------------------------------------------------------------

int zx_init(const debug_setting* setting) {
  ll_zulinkex_reset();
  if (!adapter_loadDll("ZulinkEx")) return 0;
  ll_zulinkex_swd_bind(setting);
  return 1;
}

int zx_unload() { return adapter_unloadDll(); }

int zx_open(uint32_t clock_hz) {
  static const uint8_t link_on[] = {ZX_LINK, 0x01, ZX_LINK_OPTION, 0x00, ZX_PORT, ZX_PORT_SWD};
  return zx_open_link(clock_hz, link_on, sizeof link_on, STATUS_SWD_READY);
}

uint32_t zx_readIdcode() {
  if (g_zx.cmd == nullptr) return 0xFFFFFFFFu;
  exchange(g_zx.cmd->readDP(DP_IDCODE));
  unmirror_reply();
  return cmd_getWord();
}

int zx_checkIdcode() {
  const uint32_t id = zx_readIdcode();
  if (g_zx.swd == nullptr) return 0;
  return ll_id_listed(g_zx.swd->expectedIds, g_zx.swd->expectedIdCount, id);
}

int zx_powerUp() { return swd_powerUp(memap(), g_zx.bp, zx_mem); }

uint32_t zx_clearSticky() {
  if (g_zx.cmd == nullptr) return 0xFFFFFFFFu;
  exchange(g_zx.cmd->readDP(DP_CTRL_STAT));
  const uint32_t value = g_zx.cmd->getReadValue();
  if (value & CTRL_STICKY) {
    g_zx.cmd->writeDP(DP_ABORT, ABORT_CLEAR_ALL);
    send();
  }
  return value;
}


uint32_t zx_getBlockSize() { return BLOCK_SIZE; }

void zx_writeBlock(uint32_t addr, const uint8_t* data, uint32_t count) {
  swd_memap_writeBlock(memap(), addr, data, count);
}

void zx_readBlock(uint32_t addr, uint32_t* words, uint32_t count) { swd_memap_readBlock(memap(), addr, words, count); }

void queue_core_reg_write(uint32_t selector, uint32_t value) {
  queue_mem_write(SIZE_WORD, DCRDR, value);
  queue_mem_write(SIZE_WORD, DCRSR, (selector & 0xFF) | DCRSR_REGWNR);
}

uint32_t zx_readCoreReg(uint32_t selector) {
  if (!mem_write(SIZE_WORD, DCRSR, selector & 0xFF)) return 0xFFFFFFFFu;
  return slots::readValue(SIZE_WORD, DCRDR);
}

void zx_writeCoreReg(uint32_t selector, uint32_t value) {
  if (mem_write(SIZE_WORD, DCRDR, value)) mem_write(SIZE_WORD, DCRSR, (selector & 0xFF) | DCRSR_REGWNR);
}

void zx_readCoreRegs(uint32_t* block) {
  uint32_t values[REGLIST_WORDS];
  for (uint32_t& v : values) v = 0xFFFFFFFFu;
  if (g_zx.cmd != nullptr) {
    queue_select_csw(CSW_SINGLE | SIZE_WORD);
    uint32_t n = 0;
    for (const int32_t* sel = reglist_default; *sel != -1; ++sel) {
      g_zx.cmd->writeAP(AP_TAR, DCRSR);
      g_zx.cmd->writeAP(AP_DRW, uint32_t(*sel));
      g_zx.cmd->writeAP(AP_TAR, DCRDR);
      n += g_zx.cmd->readAP(AP_DRW);
      n += g_zx.cmd->readAP(AP_DRW);
    }
    n += g_zx.cmd->readAP(AP_DRW);
    exchange(n);
    unmirror_reply();
    for (uint32_t& v : values) {
      cmd_getWord();
      v = cmd_getWord();
    }
  }
  block[20] = 0xFFFFFFFFu;  // the reply carries no word for it
  block[21] = 0;
  reglist_unpack(values, block, reglist_default);
}

void zx_writeCoreRegs(const uint32_t* block) {
  if (g_zx.cmd == nullptr) return;
  uint32_t values[REGLIST_WORDS];
  reglist_pack(values, block, reglist_default);
  queue_select_csw(CSW_SINGLE | SIZE_WORD);
  int i = 0;
  for (const int32_t* sel = reglist_default; *sel != -1; ++sel, ++i) {
    g_zx.cmd->writeAP(AP_TAR, DCRDR);
    g_zx.cmd->writeAP(AP_DRW, values[i]);
    g_zx.cmd->writeAP(AP_TAR, DCRSR);
    g_zx.cmd->writeAP(AP_DRW, uint32_t(*sel) | DCRSR_REGWNR);
  }
  send();
}


int zx_setHwBreakpoint(uint32_t addr) { return ll_fpb_set(g_zx.bp, zx_mem, addr); }
void zx_clearHwBreakpoint(uint32_t addr) { ll_fpb_clear(g_zx.bp, zx_mem, addr); }
int zx_setSwBreakpoint(uint32_t addr) { return ll_sw_set(g_zx.bp, zx_mem, addr); }
void zx_clearSwBreakpoint(uint32_t addr) { ll_sw_clear(g_zx.bp, zx_mem, addr); }

void zx_reset(reset_type type) {
  switch (type) {
    case RESET_HARDWARE: {
      const uint8_t assert_line = ZX_RESET_ASSERT, release_line = ZX_RESET_RELEASE;
      cmd_put(&assert_line, 1);
      send();
      platform::sleep_ms(LL_RESET_PULSE_MS);
      cmd_put(&release_line, 1);
      send();
      break;
    }
    default:
      ll_reset_software(zx_mem, type);
      break;
  }
}

int zx_resetHalt(reset_type type) { return ll_reset_halt(zx_mem, zx_reset, type, DEMCR_TRCENA, zx_clearSticky); }

void zx_writeCoreRegQueued(uint32_t selector, uint32_t value) {
  if (g_zx.cmd == nullptr) return;
  queue_core_reg_write(selector, value);
  g_zx.queuedWrites = true;
}

void zx_runQueued() {
  if (g_zx.cmd == nullptr) return;
  queue_mem_write(SIZE_WORD, DHCSR, DHCSR_RUN);
  g_zx.queuedWrites = true;
}


void zx_readQueued(uint32_t count, uint32_t* words) {
  cmd_receive(count);
  unmirror_reply();
  for (uint32_t i = 0; i < count / 4; ++i) {
    uint32_t w;
    const uint32_t low = cmd_takeWord(&w) ? (w & 0xFF) : 0xFF;
    words[i] = low * 0x01010101u;
  }
}

}  // namespace

void ll_zulinkex_swd_bind(const debug_setting* setting) {
  ll_zulinkex_reset();
  g_zx.setting = setting;
  g_zx.swd = setting != nullptr ? setting->swd : nullptr;
  g_zx.cmd = &zulinkex_swd_cmd;
}

const debug_lowlevel ll_zulinkex_swd = {
    .name = "zulinkex swd debug lowlevel",
    .init = zx_init,
    .unload = zx_unload,
    .open = zx_open,
    .close = zx_close,
    .readIdcode = zx_readIdcode,
    .checkIdcode = zx_checkIdcode,
    .powerUp = zx_powerUp,
    .clearSticky = zx_clearSticky,
    .writeMem8 = slots::writeMem8,
    .writeMem16 = slots::writeMem16,
    .writeMem32 = slots::writeMem32,
    .readMem8 = slots::readMem8,
    .readMem16 = slots::readMem16,
    .readMem32 = slots::readMem32,
    .getBlockSize = zx_getBlockSize,
    .writeBlock = zx_writeBlock,
    .readBlock = zx_readBlock,
    .readCoreReg = zx_readCoreReg,
    .writeCoreReg = zx_writeCoreReg,
    .readCoreRegs = zx_readCoreRegs,
    .writeCoreRegs = zx_writeCoreRegs,
    .halt = slots::halt,
    .isHalted = slots::isHalted,
    .step = slots::step,
    .run = slots::run,
    .getHwBreakpointCount = zx_getHwBreakpointCount,
    .setHwBreakpoint = zx_setHwBreakpoint,
    .clearHwBreakpoint = zx_clearHwBreakpoint,
    .hasHwBreakpoint = zx_hasHwBreakpoint,
    .setSwBreakpoint = zx_setSwBreakpoint,
    .clearSwBreakpoint = zx_clearSwBreakpoint,
    .maskSwBreakpoints = zx_maskSwBreakpoints,
    .reset = zx_reset,
    .resetHalt = zx_resetHalt,
    .pulseReset = zx_pulseReset,
    .writeCoreRegQueued = zx_writeCoreRegQueued,
    .flush = zx_flush,
    .runQueued = zx_runQueued,
    .readDhcsr = nullptr,
    .readQueued = zx_readQueued,
};
