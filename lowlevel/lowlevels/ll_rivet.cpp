#include "lowlevel/lowlevels/ll_rivet.h"

#include "lowlevel/adiv5_regs.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/wire/cmd_marlin.h"
#include "lowlevel/wire/cmd_zulinkex.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/firmware/fw_update.h"
#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/wire/lowlevel_cmd.h"
#include "lowlevel/adapter/variant.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace cortexm;

namespace {

using namespace adiv5;

constexpr uint32_t BLOCK_SIZE = 64;
constexpr uint32_t RESET_HOLD_MS = 15;
constexpr uint32_t AFTER_RESET_MS = 6;
constexpr uint32_t FPB_LOWER = 0x40000000, FPB_UPPER = 0x80000000, FPB_BOTH = 0xC0000000;
constexpr uint32_t FPB_CODE_LIMIT = 0x20000000;  // the FPB only matches the code region

// One comparator serves both halfwords of a word.
struct fpb_half_entry {
  bool used;  // word address 0 is a valid breakpoint word
  uint32_t word;
  uint32_t halves;  // FPB_LOWER, FPB_UPPER or FPB_BOTH
};

struct rivet_state {
  const debug_setting* setting = nullptr;
  const swd_setting* swd = nullptr;
  const lowlevel_cmd_swd* cmd = nullptr;
  ll_breakpoints bp = {};  // FPB count and software breakpoints
  fpb_half_entry fpb[LL_FPB_ENTRIES] = {};
};

rivet_state g_rv;

bool rdi_build() { return variant_current().kind == VARIANT_RDI; }

int send() { return cmd_flush(); }

int exchange(uint32_t n) {
  if (!send()) {
    cmd_receive(0);
    return 0;
  }
  return cmd_receive(n);
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void queue_byte(uint8_t b) { cmd_put(&b, 1); }

void queue_mem_write(uint32_t size, uint32_t addr, uint32_t value) {
  uint8_t* p = cmd_reserve(10);
  if (p == nullptr) return;
  p[0] = RIVET_MEM_WRITE;
  p[1] = uint8_t(size << 2);
  put_le32(p + 2, addr);
  put_le32(p + 6, value << (8 * (addr % 4)));
}

void queue_mem_read(uint32_t size, uint32_t addr) {
  uint8_t* p = cmd_reserve(6);
  if (p == nullptr) return;
  p[0] = RIVET_MEM_READ;
  p[1] = uint8_t(size << 2);
  put_le32(p + 2, addr);
}

bool aligned(uint32_t size, uint32_t addr) {
  return (size == LL_SIZE_HALF) ? (addr & 1) == 0 : (size == LL_SIZE_WORD) ? (addr & 3) == 0 : true;
}

int mem_write(uint32_t size, uint32_t addr, uint32_t value) {
  if (g_rv.cmd == nullptr || !aligned(size, addr)) return 0;
  queue_mem_write(size, addr, value);
  return send();
}

bool mem_read(uint32_t size, uint32_t addr, uint32_t* value) {
  *value = 0xFFFFFFFFu >> (8 * (addr % 4));
  if (g_rv.cmd == nullptr) return false;
  queue_mem_read(size, addr);
  exchange(4);
  uint32_t word;
  if (!cmd_takeWord(&word)) return false;
  *value = word >> (8 * (addr % 4));
  return true;
}


const ll_memory rv_mem = {mem_write, mem_read};

// The table's own reads refuse an access that is not aligned to its size
// (value 0, nothing sent); writes always do.
bool aligned_read(uint32_t size, uint32_t addr, uint32_t* value) {
  if (!aligned(size, addr)) {
    *value = 0;
    return false;
  }
  return mem_read(size, addr, value);
}
const ll_memory rv_table_mem = {mem_write, aligned_read};
using slots = ll_memory_slots<rv_table_mem>;

// --- Slots ------------------------------------------------------------------

int rv_init(const debug_setting* setting) {
  ll_rivet_reset();
  if (!adapter_loadDll("Rivet")) return 0;
  ll_rivet_bind(setting);
  return 1;
}

int rv_unload() { return adapter_unloadDll(); }

void rv_close() {
  if (adapter_plugin.handle == nullptr) return;
  queue_byte(ZX_LINK);
  queue_byte(0x00);
  queue_byte(ZX_CLOSE);
  send();
  adapter_close();
}

int set_clock(uint32_t clock_hz) {
  return adapter_plugin.handle != nullptr && adapter_plugin.setDbgClock != nullptr &&
         adapter_plugin.setDbgClock(adapter_plugin.handle, clock_hz) != 0;
}

int rv_open(uint32_t clock_hz) {
  rv_close();  // a second open must not leak the first adapter
  if (adapter_plugin.connect == nullptr) return 0;
  if (adapter_connect_first(nullptr) == 0 || adapter_plugin.handle == nullptr) {
    adapter_close();
    return 0;
  }
  // The RDI build sets the clock before it asks for the status.
  if (rdi_build() && !set_clock(clock_hz)) {
    rv_close();
    return 0;
  }
  static const uint8_t link_on[] = {ZX_LINK, 0x01, ZX_LINK_OPTION, 0x00, ZX_PORT, ZX_PORT_SWD, ZX_STATUS};
  cmd_put(link_on, sizeof link_on);
  exchange(4);
  const uint32_t status = cmd_getWord();
  if ((status & 0x000F0000) != RIVET_FAMILY) {
    platform::log_printf(platform::LOG_ERROR, "rivet open failed, status 0x%08X", status);
    rv_close();
    return 0;
  }
  if (rivet_fw_table.setFwVersion != nullptr) rivet_fw_table.setFwVersion(int(status & 0xFFFF));
  if (!rdi_build() && !set_clock(clock_hz)) {
    rv_close();
    return 0;
  }
  return 1;
}

uint32_t rv_readIdcode() {
  if (g_rv.cmd == nullptr) return 0xFFFFFFFFu;
  exchange(g_rv.cmd->readDP(DP_IDCODE));
  return cmd_getWord();
}

int rv_checkIdcode() {
  const uint32_t id = rv_readIdcode();
  if (g_rv.swd == nullptr) return 0;
  return ll_id_listed(g_rv.swd->expectedIds, g_rv.swd->expectedIdCount, id);
}

int rv_powerUp() {
  if (g_rv.cmd == nullptr) return 0;
  g_rv.cmd->readDP(DP_IDCODE);
  g_rv.cmd->writeDP(DP_ABORT, ABORT_STKERR_WDERR);
  g_rv.cmd->writeDP(DP_CTRL_STAT, CTRL_POWER_UP);
  if (!exchange(4)) return 0;
  return ll_fpb_powerUp(g_rv.bp, rv_mem);
}

uint32_t rv_clearSticky() {
  if (g_rv.cmd == nullptr) return 0xFFFFFFFFu;
  exchange(g_rv.cmd->readDP(DP_CTRL_STAT));
  const uint32_t value = g_rv.cmd->getReadValue();
  if (value & CTRL_STICKY) {
    g_rv.cmd->writeDP(DP_ABORT, ABORT_CLEAR_ALL);
    send();
  }
  return value;
}


uint32_t rv_getBlockSize() { return BLOCK_SIZE; }

void rv_writeBlock(uint32_t addr, const uint8_t* data, uint32_t count) {
  if (g_rv.cmd == nullptr || count == 0) return;
  uint8_t* p = cmd_reserve(10 + count);
  if (p == nullptr) {
    send();  // drops the broken batch and records the failure
    return;
  }
  p[0] = RIVET_BLOCK_WRITE;
  p[1] = 0x00;
  put_le32(p + 2, addr);
  put_le32(p + 6, count);
  for (uint32_t i = 0; i < count; ++i) p[10 + i] = data[i];
  send();
}

// The adapter answers exactly the data: no stale first word. A block larger
// than the command buffer is not asked for, so no reply is left behind.
void rv_readBlock(uint32_t addr, uint32_t* words, uint32_t count) {
  if (count == 0) return;
  bool ok = g_rv.cmd != nullptr && count <= CMD_BUF_SIZE;
  if (ok) {
    uint8_t* p = cmd_reserve(10);
    if (p != nullptr) {
      p[0] = RIVET_BLOCK_READ;
      p[1] = 0x00;
      put_le32(p + 2, addr);
      put_le32(p + 6, count);
    }
    ok = exchange(count) != 0;
  }
  for (uint32_t i = 0; i < count / 4; ++i) words[i] = ok ? cmd_getWord() : 0xFFFFFFFFu;
}

uint32_t rv_readCoreReg(uint32_t selector) {
  if (g_rv.cmd == nullptr) return 0xFFFFFFFFu;
  queue_mem_write(LL_SIZE_WORD, DCRSR, selector & 0xFF);
  queue_mem_read(LL_SIZE_WORD, DCRDR);
  exchange(4);
  return cmd_getWord();
}

void queue_core_reg_write(uint32_t selector, uint32_t value) {
  queue_mem_write(LL_SIZE_WORD, DCRDR, value);
  queue_mem_write(LL_SIZE_WORD, DCRSR, (selector & 0xFF) | DCRSR_REGWNR);
}

void rv_writeCoreReg(uint32_t selector, uint32_t value) {
  if (g_rv.cmd == nullptr) return;
  queue_core_reg_write(selector, value);
  send();
}

void rv_writeCoreRegQueued(uint32_t selector, uint32_t value) {
  if (g_rv.cmd != nullptr) queue_core_reg_write(selector, value);
}

void rv_readCoreRegs(uint32_t* block) { swd_ap_readCoreRegs(g_rv.cmd, send, block); }
void rv_writeCoreRegs(const uint32_t* block) { swd_ap_writeCoreRegs(g_rv.cmd, send, block); }


void rv_runQueued() {
  if (g_rv.cmd != nullptr) queue_mem_write(LL_SIZE_WORD, DHCSR, DHCSR_RUN);
}

void rv_readDhcsr() {
  if (g_rv.cmd != nullptr) queue_mem_read(LL_SIZE_WORD, DHCSR);
}

void rv_flush() { cmd_flush(); }

// --- Hardware breakpoints: two halves per comparator --------------------------

int fpb_slots() { return g_rv.bp.fpbCount < LL_FPB_ENTRIES ? g_rv.bp.fpbCount : LL_FPB_ENTRIES; }

uint32_t half_of(uint32_t addr) { return (addr & 2) ? FPB_UPPER : FPB_LOWER; }

fpb_half_entry* fpb_find(uint32_t word) {
  for (int i = 0; i < fpb_slots(); ++i)
    if (g_rv.fpb[i].used && g_rv.fpb[i].word == word) return &g_rv.fpb[i];
  return nullptr;
}

uint32_t comparator(const fpb_half_entry* e) { return FP_COMP0 + 4 * uint32_t(e - g_rv.fpb); }

uint32_t rv_getHwBreakpointCount() { return ll_fpb_count(g_rv.bp); }

int rv_hasHwBreakpoint(uint32_t addr) {
  const fpb_half_entry* e = fpb_find(addr & 0x1FFFFFFC);
  return e != nullptr && (e->halves & half_of(addr)) != 0;
}

// The comparator value comes from the table, not from a read-back, so a
// failed read cannot program a wrong comparator.
int rv_setHwBreakpoint(uint32_t addr) {
  if (addr >= FPB_CODE_LIMIT) return 0;
  const uint32_t word = addr & 0x1FFFFFFC, half = half_of(addr);
  if (fpb_half_entry* e = fpb_find(word)) {
    if (e->halves & half) return 1;
    mem_write(LL_SIZE_WORD, FP_CTRL, FP_CTRL_ENABLE);
    e->halves = FPB_BOTH;
    mem_write(LL_SIZE_WORD, comparator(e), word | FPB_BOTH | 1);
    return 1;
  }
  mem_write(LL_SIZE_WORD, FP_CTRL, FP_CTRL_ENABLE);
  for (int i = 0; i < fpb_slots(); ++i) {
    fpb_half_entry& e = g_rv.fpb[i];
    if (e.used) continue;
    e = {true, word, half};
    mem_write(LL_SIZE_WORD, comparator(&e), word | half | 1);
    return 1;
  }
  return 0;
}

// Clearing a half that is not set leaves the other half's breakpoint alone.
void rv_clearHwBreakpoint(uint32_t addr) {
  mem_write(LL_SIZE_WORD, FP_CTRL, FP_CTRL_ENABLE);
  const uint32_t word = addr & 0x1FFFFFFC, half = half_of(addr);
  fpb_half_entry* e = fpb_find(word);
  if (e == nullptr || (e->halves & half) == 0) return;
  if (e->halves == FPB_BOTH) {
    e->halves = FPB_BOTH & ~half;
    mem_write(LL_SIZE_WORD, comparator(e), word | e->halves | 1);
    return;
  }
  const uint32_t reg = comparator(e);
  *e = {};
  mem_write(LL_SIZE_WORD, reg, 0);
}

int rv_setSwBreakpoint(uint32_t addr) { return ll_sw_set(g_rv.bp, rv_mem, addr); }
void rv_clearSwBreakpoint(uint32_t addr) { ll_sw_clear(g_rv.bp, rv_mem, addr); }
void rv_maskSwBreakpoints(uint32_t addr, uint32_t count, uint8_t* buffer) { ll_sw_mask(g_rv.bp, addr, count, buffer); }

// --- Resets -----------------------------------------------------------------

void line(uint8_t op) {
  queue_byte(op);
  send();
}

void line_pulse(uint32_t hold_ms) {
  line(ZX_RESET_ASSERT);
  platform::sleep_ms(hold_ms);
  line(ZX_RESET_RELEASE);
}

void rv_reset(reset_type type) {
  if (type == RESET_HARDWARE)
    line_pulse(RESET_HOLD_MS);
  else
    ll_reset_software(rv_mem, type);
  platform::sleep_ms(AFTER_RESET_MS);
}

// The reset of resetHalt: a halt is requested before the line goes, so the
// core stops even where the reset catch is not honoured.
void reset_for_halt(reset_type type) {
  if (type == RESET_HARDWARE) {
    mem_write(LL_SIZE_WORD, DHCSR, DHCSR_HALT);
    line_pulse(RESET_HOLD_MS);
  } else {
    ll_reset_software(rv_mem, type);
  }
}

int rv_resetHalt(reset_type type) {
  const int halted = ll_reset_halt(rv_mem, reset_for_halt, type, DEMCR_TRCENA_HARDERR, rv_clearSticky);
  if (halted) platform::sleep_ms(AFTER_RESET_MS);
  return halted;
}

void rv_pulseReset(uint32_t flags) {
  if (flags & 1) line(ZX_RESET_ASSERT);
  if (flags & 2) {
    platform::sleep_ms(LL_RESET_PULSE_MS);
    line(ZX_RESET_RELEASE);
  }
}

}  // namespace

// --- Register block through raw AP packets (shared with the Mar-Lin table) ---

namespace {
void queue_select_csw(const lowlevel_cmd_swd* cmd) {
  cmd->writeDP(DP_SELECT, 0);
  cmd->writeAP(AP_CSW, CSW_WORD);
}
}  // namespace

// DRW reads are posted, so each register takes two reads (the first answers
// the previous one) and the batch one more.
void swd_ap_readCoreRegs(const lowlevel_cmd_swd* cmd, int (*send_batch)(), uint32_t* block) {
  uint32_t values[REGLIST_WORDS];
  for (uint32_t& v : values) v = 0xFFFFFFFFu;
  if (cmd != nullptr) {
    queue_select_csw(cmd);
    uint32_t n = 0;
    for (const int32_t* sel = reglist_default; *sel != -1; ++sel) {
      cmd->writeAP(AP_TAR, DCRSR);
      cmd->writeAP(AP_DRW, uint32_t(*sel));
      cmd->writeAP(AP_TAR, DCRDR);
      n += cmd->readAP(AP_DRW);
      n += cmd->readAP(AP_DRW);
    }
    n += cmd->readAP(AP_DRW);
    if (send_batch())
      cmd_receive(n);
    else
      cmd_receive(0);
    for (uint32_t& v : values) {
      cmd_getWord();
      v = cmd_getWord();
    }
  }
  block[20] = 0xFFFFFFFFu;
  block[21] = 0;
  reglist_unpack(values, block, reglist_default);
}

void swd_ap_writeCoreRegs(const lowlevel_cmd_swd* cmd, int (*send_batch)(), const uint32_t* block) {
  if (cmd == nullptr) return;
  uint32_t values[REGLIST_WORDS];
  reglist_pack(values, block, reglist_default);
  queue_select_csw(cmd);
  int i = 0;
  for (const int32_t* sel = reglist_default; *sel != -1; ++sel, ++i) {
    cmd->writeAP(AP_TAR, DCRDR);
    cmd->writeAP(AP_DRW, values[i]);
    cmd->writeAP(AP_TAR, DCRSR);
    cmd->writeAP(AP_DRW, uint32_t(*sel) | DCRSR_REGWNR);
  }
  send_batch();
}

void rivet_readQueued(uint32_t count, uint32_t* words) {
  cmd_receive(count);
  for (uint32_t i = 0; i < count / 4; ++i) {
    uint32_t w;
    const uint32_t low = cmd_takeWord(&w) ? (w & 0xFF) : 0xFF;
    words[i] = low * 0x01010101u;
  }
}

void ll_rivet_reset() {
  g_rv = rivet_state{};
  cmd_reset();
}

void ll_rivet_bind(const debug_setting* setting) {
  ll_rivet_reset();
  g_rv.setting = setting;
  g_rv.swd = setting != nullptr ? setting->swd : nullptr;
  g_rv.cmd = &marlin_swd_cmd;
}

const debug_lowlevel ll_rivet = {
    .name = "rivlink sed debug lowlevel",
    .init = rv_init,
    .unload = rv_unload,
    .open = rv_open,
    .close = rv_close,
    .readIdcode = rv_readIdcode,
    .checkIdcode = rv_checkIdcode,
    .powerUp = rv_powerUp,
    .clearSticky = rv_clearSticky,
    .writeMem8 = slots::writeMem8,
    .writeMem16 = slots::writeMem16,
    .writeMem32 = slots::writeMem32,
    .readMem8 = slots::readMem8,
    .readMem16 = slots::readMem16,
    .readMem32 = slots::readMem32,
    .getBlockSize = rv_getBlockSize,
    .writeBlock = rv_writeBlock,
    .readBlock = rv_readBlock,
    .readCoreReg = rv_readCoreReg,
    .writeCoreReg = rv_writeCoreReg,
    .readCoreRegs = rv_readCoreRegs,
    .writeCoreRegs = rv_writeCoreRegs,
    .halt = slots::halt,
    .isHalted = slots::isHalted,
    .step = slots::step,
    .run = slots::run,
    .getHwBreakpointCount = rv_getHwBreakpointCount,
    .setHwBreakpoint = rv_setHwBreakpoint,
    .clearHwBreakpoint = rv_clearHwBreakpoint,
    .hasHwBreakpoint = rv_hasHwBreakpoint,
    .setSwBreakpoint = rv_setSwBreakpoint,
    .clearSwBreakpoint = rv_clearSwBreakpoint,
    .maskSwBreakpoints = rv_maskSwBreakpoints,
    .reset = rv_reset,
    .resetHalt = rv_resetHalt,
    .pulseReset = rv_pulseReset,
    .writeCoreRegQueued = rv_writeCoreRegQueued,
    .flush = rv_flush,
    .runQueued = rv_runQueued,
    .readDhcsr = rv_readDhcsr,
    .readQueued = rivet_readQueued,
};
