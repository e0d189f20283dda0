#include "lowlevel/lowlevels/ll_zulinkex_swd.h"

#include <cstring>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/wire/cmd_zulinkex.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_zulinkex_jtag.h"
#include "lowlevel/lowlevels/ll_swd_memap.h"
#include "lowlevel/wire/lowlevel_cmd.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

// ADIv5 DP and MEM-AP registers (ADIv5.2 B2.2 and C2.6).
constexpr uint32_t DP_IDCODE = 0x0;    // read
constexpr uint32_t DP_ABORT = 0x0;     // write
constexpr uint32_t DP_CTRL_STAT = 0x4;
constexpr uint32_t DP_SELECT = 0x8;    // write
constexpr uint32_t AP_CSW = 0x0;
constexpr uint32_t AP_TAR = 0x4;
constexpr uint32_t AP_DRW = 0xC;

constexpr uint32_t ABORT_STKERRCLR = 0x04;
constexpr uint32_t ABORT_CLEAR_ALL = 0x16;  // STKCMPCLR | STKERRCLR | ORUNERRCLR
constexpr uint32_t CTRL_POWER_UP = 0x50000000;  // CSYSPWRUPREQ | CDBGPWRUPREQ
constexpr uint32_t CTRL_STICKY = 0x32;          // STICKYERR | STICKYCMP | STICKYORUN

constexpr uint32_t CSW_SINGLE = 0xA2000000;  // size in bits 2:0
constexpr uint32_t SIZE_BYTE = LL_SIZE_BYTE, SIZE_HALF = LL_SIZE_HALF, SIZE_WORD = LL_SIZE_WORD;

constexpr uint32_t BLOCK_SIZE = 1024;

constexpr uint32_t STATUS_SWD_READY = 0x00100000;
constexpr uint32_t STATUS_ERROR = 0x00010000;

// Module state of the ZulinkEx low levels.
struct zx_state {
  const debug_setting* setting = nullptr;
  const swd_setting* swd = nullptr;
  const lowlevel_cmd_swd* cmd = nullptr;
  ll_breakpoints bp = {};
};

zx_state g_zx;

// --- Transport --------------------------------------------------------------

// Bytes written straight to the adapter, not through the command buffer.
int direct_write(const uint8_t* bytes, int n) {
  if (adapter_plugin.handle == nullptr || adapter_plugin.write == nullptr) return error_transfer();
  if (adapter_plugin.write(adapter_plugin.handle, bytes, n) == 0) return error_transfer();
  return 1;
}

int send() { return cmd_flushAll(); }

// Send the batch and receive n reply bytes. A failed send reads nothing: the
// adapter got no request, so the reply counts as empty.
int exchange(uint32_t n) {
  if (!send()) {
    cmd_receive(0);
    return 0;
  }
  return cmd_receive(n);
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

uint32_t mem_read_value(uint32_t size, uint32_t addr) {
  uint32_t v;
  mem_read(size, addr, &v);
  return v;
}

const ll_memory zx_mem = {mem_write, mem_read};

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

int zx_powerUp() {
  if (g_zx.cmd == nullptr) return 0;
  g_zx.cmd->readDP(DP_IDCODE);
  g_zx.cmd->writeDP(DP_ABORT, ABORT_STKERRCLR);
  g_zx.cmd->writeDP(DP_CTRL_STAT, CTRL_POWER_UP);
  if (!exchange(4)) return 0;
  return ll_fpb_powerUp(g_zx.bp, zx_mem);
}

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

void zx_writeMem8(uint32_t addr, uint32_t value) { mem_write(SIZE_BYTE, addr, value & 0xFF); }
void zx_writeMem16(uint32_t addr, uint32_t value) { mem_write(SIZE_HALF, addr, value & 0xFFFF); }
void zx_writeMem32(uint32_t addr, uint32_t value) { mem_write(SIZE_WORD, addr, value); }
uint32_t zx_readMem8(uint32_t addr) { return mem_read_value(SIZE_BYTE, addr); }
uint32_t zx_readMem16(uint32_t addr) { return mem_read_value(SIZE_HALF, addr); }
uint32_t zx_readMem32(uint32_t addr) { return mem_read_value(SIZE_WORD, addr); }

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
  return mem_read_value(SIZE_WORD, DCRDR);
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

void zx_halt() { mem_write(SIZE_WORD, DHCSR, DHCSR_HALT); }
void zx_step() { mem_write(SIZE_WORD, DHCSR, DHCSR_STEP); }
void zx_run() { mem_write(SIZE_WORD, DHCSR, DHCSR_RUN); }

int zx_isHalted() { return ll_is_halted(zx_mem); }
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

int zx_resetHalt(reset_type type) { return ll_reset_halt(zx_mem, zx_reset, type, DEMCR_TRCENA); }

void zx_writeCoreRegQueued(uint32_t selector, uint32_t value) {
  if (g_zx.cmd != nullptr) queue_core_reg_write(selector, value);
}

void zx_runQueued() {
  if (g_zx.cmd != nullptr) queue_mem_write(SIZE_WORD, DHCSR, DHCSR_RUN);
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

// --- Operations shared with the JTAG table ------------------------------------

void ll_zulinkex_reset() {
  g_zx = zx_state{};
  ll_zulinkex_jtag_forget();
  cmd_reset();
}

ll_breakpoints& ll_zulinkex_breakpoints() { return g_zx.bp; }

void ll_zulinkex_swd_bind(const debug_setting* setting) {
  ll_zulinkex_reset();
  g_zx.setting = setting;
  g_zx.swd = setting != nullptr ? setting->swd : nullptr;
  g_zx.cmd = &zulinkex_swd_cmd;
}

int zx_open_link(uint32_t clock_hz, const uint8_t* link_on, int link_bytes, uint32_t ready_bit) {
  // A second open must not leak the adapter the first one opened.
  zx_close();
  if (adapter_plugin.connect == nullptr) return 0;
  // The plug-in may hand out a handle even when it reports failure (pipes it
  // cannot use): keep it where close and unload find it.
  const int connected = adapter_plugin.connect(0, &adapter_plugin.handle);
  void* const handle = adapter_plugin.handle;
  if (connected == 0 || handle == nullptr) {
    adapter_close();
    return 0;
  }
  uint32_t status = 0;
  if (adapter_plugin.setDbgClock != nullptr && adapter_plugin.setDbgClock(handle, clock_hz) != 0) {
    static const uint8_t status_request[] = {ZX_STATUS};
    uint8_t reply[4] = {};
    if (direct_write(link_on, link_bytes) && direct_write(status_request, sizeof status_request)) {
      if (adapter_plugin.read != nullptr && adapter_plugin.read(handle, reply, sizeof reply) != 0)
        status = uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 | uint32_t(reply[3]) << 24;
      else
        error_transfer();
    }
  }
  if ((status & ready_bit) && !(status & STATUS_ERROR)) return 1;
  platform::log_printf(platform::LOG_ERROR, "zulinkex open failed, status 0x%08X", status);
  // Nobody else would close it: the caller only unloads after a failed open.
  zx_close();
  return 0;
}

void zx_close() {
  if (adapter_plugin.handle == nullptr) return;
  static const uint8_t link_off[] = {ZX_LINK, 0x00, ZX_LINK_OPTION, 0x00};
  direct_write(link_off, sizeof link_off);
  adapter_close();
}

uint32_t zx_getHwBreakpointCount() { return ll_fpb_count(g_zx.bp); }
int zx_hasHwBreakpoint(uint32_t addr) { return ll_fpb_has(g_zx.bp, addr); }
void zx_maskSwBreakpoints(uint32_t addr, uint32_t count, uint8_t* buffer) { ll_sw_mask(g_zx.bp, addr, count, buffer); }

void zx_pulseReset(uint32_t flags) {
  if (flags & 1) {
    const uint8_t b = ZX_RESET_ASSERT;
    direct_write(&b, 1);
  }
  if (flags & 2) {
    platform::sleep_ms(LL_RESET_PULSE_MS);
    const uint8_t b = ZX_RESET_RELEASE;
    direct_write(&b, 1);
  }
}

void zx_flush() { cmd_flushAll(); }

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
    .writeMem8 = zx_writeMem8,
    .writeMem16 = zx_writeMem16,
    .writeMem32 = zx_writeMem32,
    .readMem8 = zx_readMem8,
    .readMem16 = zx_readMem16,
    .readMem32 = zx_readMem32,
    .getBlockSize = zx_getBlockSize,
    .writeBlock = zx_writeBlock,
    .readBlock = zx_readBlock,
    .readCoreReg = zx_readCoreReg,
    .writeCoreReg = zx_writeCoreReg,
    .readCoreRegs = zx_readCoreRegs,
    .writeCoreRegs = zx_writeCoreRegs,
    .halt = zx_halt,
    .isHalted = zx_isHalted,
    .step = zx_step,
    .run = zx_run,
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
