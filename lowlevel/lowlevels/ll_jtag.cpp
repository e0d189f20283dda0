#include "lowlevel/lowlevels/ll_jtag.h"

#include "lowlevel/adiv5_regs.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/wire/cmd_zulinkex.h"

using namespace cortexm;

namespace {

using namespace adiv5;

// Bytes of one block-read exchange: its scans and reply stay inside the
// command buffer for every chain the encoders accept.
constexpr uint32_t READ_CHUNK = 512;
// A block write sends what it queued once the buffer is this full.
constexpr uint32_t WRITE_FLUSH_AT = CMD_BUF_SIZE - 1024;

constexpr uint32_t INVALID = 0xFFFFFFFFu;

const int32_t kMaxTaps = 255;  // a longer list is taken as broken

bool bound(const jtag_lowlevel& s) { return s.cmd != nullptr && s.chain != nullptr; }

void ir(jtag_lowlevel& s, uint8_t value) { s.cmd->writeIR(s.chain, value); }

void select_csw(jtag_lowlevel& s, uint32_t csw) {
  ir(s, JTAG_IR_DPACC);
  s.cmd->writeReg(s.chain, DP_SELECT, 0);
  ir(s, JTAG_IR_APACC);
  s.cmd->writeReg(s.chain, AP_CSW, csw);
}

void queue_mem_write(jtag_lowlevel& s, uint32_t size, uint32_t addr, uint32_t value) {
  select_csw(s, CSW_SINGLE | size);
  s.cmd->writeReg(s.chain, AP_TAR, addr);
  s.cmd->writeReg(s.chain, AP_DRW, value << (8 * (addr % 4)));
}

// The posted result of the last AP read, collected by a read of RDBUFF: the
// location is read once on the bus and TAR does not move on. Returns the
// reply bytes of the capture.
uint32_t queue_collect(jtag_lowlevel& s) {
  ir(s, JTAG_IR_DPACC);
  return s.cmd->readRegResult(s.chain, DP_RDBUFF);
}

// Send the batch and receive n reply bytes; false unless the whole reply came.
// A failed send reads nothing: the adapter got no request.
bool exchange(jtag_lowlevel& s, uint32_t n, bool immediate = true) {
  if (immediate && s.sendImmediate != 0) cmd_put(&s.sendImmediate, 1);
  if (!jtag_ll_send(s)) {
    cmd_receive(0);
    return false;
  }
  return n != 0 && cmd_receive(n) && cmd_replyLeft() >= n;
}

// Bytes from addr up to the next 1 KB boundary, at most `left`.
uint32_t segment(uint32_t addr, uint32_t left) {
  const uint32_t room = TAR_WRAP - addr % TAR_WRAP;
  return left < room ? left : room;
}

const tap_info* target_tap(const jtag_setting* chain) {
  int32_t n = 0;
  for (const tap_info* t = chain->taps; t != nullptr && n < kMaxTaps; t = t->next, ++n)
    if (t->index == chain->selected) return t;
  return nullptr;
}

}  // namespace

int jtag_ll_send(jtag_lowlevel& s) { return s.maxWrite != 0 ? cmd_flushPieces(s.maxWrite) : cmd_flushAll(); }

int jtag_ll_memWrite(jtag_lowlevel& s, uint32_t size, uint32_t addr, uint32_t value) {
  if (!bound(s)) return 0;
  queue_mem_write(s, size, addr, value);
  return jtag_ll_send(s);
}

bool jtag_ll_memRead(jtag_lowlevel& s, uint32_t size, uint32_t addr, uint32_t* value) {
  const uint32_t shift = 8 * (addr % 4);
  *value = INVALID >> shift;
  if (!bound(s)) return false;
  select_csw(s, CSW_SINGLE | size);
  s.cmd->writeReg(s.chain, AP_TAR, addr);
  s.cmd->readReg(s.chain, AP_DRW);
  if (!exchange(s, queue_collect(s))) return false;
  *value = s.cmd->getReadValue(s.chain) >> shift;
  return true;
}

void jtag_ll_queueWrite(jtag_lowlevel& s, uint32_t addr, uint32_t value) {
  if (bound(s)) queue_mem_write(s, LL_SIZE_WORD, addr, value);
}

// A missing adapter reads as 0xFFFFFFFF, never as a plausible ID.
uint32_t jtag_ll_readIdcode(jtag_lowlevel& s) {
  if (!bound(s)) return INVALID;
  ir(s, JTAG_IR_IDCODE);
  if (!exchange(s, s.cmd->readIdcode(s.chain))) return INVALID;
  return s.cmd->getIdcode(s.chain);
}

int jtag_ll_checkIdcode(jtag_lowlevel& s) {
  if (s.chain == nullptr || !s.chain->supported) return 0;
  // Without the target TAP in the list every scan would miss the debug port.
  const tap_info* target = target_tap(s.chain);
  if (target == nullptr) return 0;
  const uint32_t id = jtag_ll_readIdcode(s);
  return ll_id_listed(target->expectedIds, target->expectedIdCount, id);
}

int jtag_ll_powerUp(jtag_lowlevel& s, const ll_memory& mem) {
  if (!bound(s)) return 0;
  ir(s, JTAG_IR_DPACC);
  s.cmd->writeReg(s.chain, DP_CTRL_STAT, CTRL_STICKYERR);
  s.cmd->writeReg(s.chain, DP_CTRL_STAT, CTRL_POWER_UP);
  if (!jtag_ll_send(s)) return 0;
  return ll_fpb_powerUp(*s.bp, mem);
}

uint32_t jtag_ll_clearSticky(jtag_lowlevel& s) {
  if (!bound(s)) return INVALID;
  ir(s, JTAG_IR_DPACC);
  s.cmd->readReg(s.chain, DP_CTRL_STAT);
  // No reply: nothing is known, and nothing is written back.
  if (!exchange(s, s.cmd->readRegResult(s.chain, DP_CTRL_STAT), false)) return INVALID;
  const uint32_t value = s.cmd->getReadValue(s.chain);
  if (value & CTRL_STICKY) {
    // The sticky bits read as 1 clear when written back; the power-up requests stay.
    ir(s, JTAG_IR_DPACC);
    s.cmd->writeReg(s.chain, DP_CTRL_STAT, value);
    jtag_ll_send(s);
  }
  return value;
}

// A block that crosses a 1 KB boundary gets a fresh TAR at the boundary.
void jtag_ll_writeBlock(jtag_lowlevel& s, uint32_t addr, const uint8_t* data, uint32_t count) {
  if (!bound(s)) return;
  count &= ~3u;
  while (count > 0) {
    const uint32_t n = segment(addr, count);
    select_csw(s, CSW_BLOCK);
    s.cmd->writeReg(s.chain, AP_TAR, addr);
    for (uint32_t i = 0; i < n; i += 4) {
      const uint32_t w = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                         uint32_t(data[i + 3]) << 24;
      s.cmd->writeReg(s.chain, AP_DRW, w);
      // Long chains make long scans: the APACC instruction stays loaded.
      if (cmd_len > WRITE_FLUSH_AT && !jtag_ll_send(s)) return;
    }
    if (!jtag_ll_send(s)) return;
    addr += n;
    data += n;
    count -= n;
  }
}

// Each capture scan returns the previous word and reads the next; the last
// word comes from RDBUFF, so TAR never runs past the block.
void jtag_ll_readBlock(jtag_lowlevel& s, uint32_t addr, uint32_t* words, uint32_t count) {
  count &= ~3u;
  bool ok = bound(s);
  while (count > 0) {
    uint32_t n = segment(addr, count);
    if (n > READ_CHUNK) n = READ_CHUNK;
    if (ok) {
      select_csw(s, CSW_BLOCK);
      s.cmd->writeReg(s.chain, AP_TAR, addr);
      s.cmd->readReg(s.chain, AP_DRW);
      uint32_t reply = 0;
      for (uint32_t i = 4; i < n; i += 4) reply += s.cmd->readRegResult(s.chain, AP_DRW);
      reply += queue_collect(s);
      ok = exchange(s, reply);
    }
    for (uint32_t i = 0; i < n / 4; ++i) *words++ = ok ? s.cmd->getReadValue(s.chain) : INVALID;
    addr += n;
    count -= n;
  }
}

uint32_t jtag_ll_readCoreReg(jtag_lowlevel& s, uint32_t selector) {
  if (!jtag_ll_memWrite(s, LL_SIZE_WORD, DCRSR, selector & 0xFF)) return INVALID;
  uint32_t v;
  jtag_ll_memRead(s, LL_SIZE_WORD, DCRDR, &v);
  return v;
}

void jtag_ll_writeCoreReg(jtag_lowlevel& s, uint32_t selector, uint32_t value) {
  if (jtag_ll_memWrite(s, LL_SIZE_WORD, DCRDR, value))
    jtag_ll_memWrite(s, LL_SIZE_WORD, DCRSR, (selector & 0xFF) | DCRSR_REGWNR);
}

// One exchange for all twenty registers; block words 20 and 21 stay as they were.
void jtag_ll_readCoreRegs(jtag_lowlevel& s, uint32_t* block) {
  uint32_t values[REGLIST_WORDS];
  for (uint32_t& v : values) v = INVALID;
  if (bound(s)) {
    select_csw(s, CSW_SINGLE | LL_SIZE_WORD);
    uint32_t n = 0;
    for (const int32_t* sel = reglist_default; *sel != -1; ++sel) {
      s.cmd->writeReg(s.chain, AP_TAR, DCRSR);
      s.cmd->writeReg(s.chain, AP_DRW, uint32_t(*sel));
      s.cmd->writeReg(s.chain, AP_TAR, DCRDR);
      s.cmd->readReg(s.chain, AP_DRW);
      n += s.cmd->readRegResult(s.chain, AP_DRW);
    }
    if (exchange(s, n))
      for (uint32_t& v : values) v = s.cmd->getReadValue(s.chain);
  }
  reglist_unpack(values, block, reglist_default);
}

void jtag_ll_writeCoreRegs(jtag_lowlevel& s, const uint32_t* block) {
  if (!bound(s)) return;
  uint32_t values[REGLIST_WORDS];
  reglist_pack(values, block, reglist_default);
  select_csw(s, CSW_SINGLE | LL_SIZE_WORD);
  int i = 0;
  for (const int32_t* sel = reglist_default; *sel != -1; ++sel, ++i) {
    s.cmd->writeReg(s.chain, AP_TAR, DCRDR);
    s.cmd->writeReg(s.chain, AP_DRW, values[i]);
    s.cmd->writeReg(s.chain, AP_TAR, DCRSR);
    s.cmd->writeReg(s.chain, AP_DRW, uint32_t(*sel) | DCRSR_REGWNR);
  }
  jtag_ll_send(s);
}

void jtag_ll_flush(jtag_lowlevel& s) {
  if (s.sendImmediate != 0) cmd_put(&s.sendImmediate, 1);
  jtag_ll_send(s);
}

void jtag_ll_readQueued(jtag_lowlevel& s, uint32_t count, uint32_t* words) {
  cmd_receive(count);
  for (uint32_t i = 0; i < count / 4; ++i) {
    const uint32_t v = s.cmd != nullptr ? s.cmd->getReadValue(s.chain) : 0;
    words[i] = (v & 0xFF) * 0x01010101u;
  }
}
