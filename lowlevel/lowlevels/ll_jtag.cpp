#include "lowlevel/lowlevels/ll_jtag.h"

#include "lowlevel/adiv5_regs.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/wire/jtag_scan.h"
#include "lowlevel/wire/cmd_zulinkex.h"

using namespace cortexm;

namespace {

using namespace adiv5;

// Bytes of one block-read exchange: its scans and reply stay inside the
// command buffer for every chain the encoders accept.
constexpr uint32_t READ_CHUNK = 512;
// A block write ends its batch (and starts the next with a fresh TAR) once
// the buffer is this full.
constexpr uint32_t WRITE_FLUSH_AT = CMD_BUF_SIZE - 1024;
// A batch in which the debug port dropped an access (WAIT) goes again at most
// this often before the operation fails.
constexpr int BATCH_RETRIES = 64;
// CTRL/STAT as the library keeps it: powered up, with overrun detection, so
// that a WAIT stops every later AP access until the flag is cleared.
constexpr uint32_t CTRL_RUNNING = CTRL_POWER_UP | CTRL_ORUNDETECT;

constexpr uint32_t INVALID = 0xFFFFFFFFu;

const int32_t kMaxTaps = 255;  // a longer list is taken as broken

// The batch being sent, kept to send it again.
uint8_t g_batch[CMD_BUF_SIZE];
uint32_t g_batchLen = 0;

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

// The end of every batch: two captured reads of CTRL/STAT. The first collects
// the posted result of the batch's last AP read (the location is read once on
// the bus and TAR does not move on), the second the flags after all of the
// batch. Returns the reply bytes of the two captures.
uint32_t queue_check(jtag_lowlevel& s) {
  ir(s, JTAG_IR_DPACC);
  const uint32_t n = s.cmd->readRegResult(s.chain, DP_CTRL_STAT);
  return n + s.cmd->readRegResult(s.chain, DP_CTRL_STAT);
}

// Send the batch and receive n reply bytes; false unless the whole reply came.
// A failed send reads nothing: the adapter got no request.
bool exchange(jtag_lowlevel& s, uint32_t n, bool immediate) {
  if (immediate && s.sendImmediate != 0) cmd_put(&s.sendImmediate, 1);
  if (!jtag_ll_send(s)) {
    cmd_receive(0);
    return false;
  }
  if (n == 0) return true;
  return cmd_receive(n) && cmd_replyLeft() >= n;
}

enum class acks { ok, dropped };

// Looks at the acknowledge of every capture of the reply, leaving the reply
// to be taken from its start. `flags`: the value of the last capture.
acks look_at_reply(jtag_lowlevel& s, uint32_t n, uint32_t* flags) {
  const uint32_t each = jtag_capture_bytes(s.chain);
  acks result = acks::ok;
  uint32_t value = 0;
  for (uint32_t i = 0; each != 0 && i < n / each; ++i) {
    value = s.cmd->getReadValue(s.chain);
    if (jtag_lastAck() != JTAG_ACK_OK_FAULT) result = acks::dropped;
  }
  cmd_pos = 0;
  if (flags != nullptr) *flags = value;
  return result;
}

// Sends the batch queued so far, whose captures make n reply bytes, and looks
// at the acknowledge of each. A capture that answered WAIT (or anything but
// OK/FAULT) had its request dropped; so had every AP access after a WAIT (the
// overrun flag stops them): the batch goes again, after clearing the flag, a
// bounded number of times. With `flags` the batch ends with queue_check: an
// overrun flag makes it go again, a sticky error (a JTAG-DP's FAULT) is
// cleared and fails the operation. A debug port that never lets the batch
// through fails it too. Failures of the debug port raise 20; failed
// transfers have raised 6. On success the reply is ready to be taken.
bool transact(jtag_lowlevel& s, uint32_t n, bool flags, bool immediate = true) {
  g_batchLen = cmd_len;
  for (uint32_t i = 0; i < cmd_len; ++i) g_batch[i] = cmd_buf[i];
  for (int attempt = 0;; ++attempt) {
    if (!exchange(s, n, immediate)) return false;
    uint32_t ctrl = 0;
    const acks a = look_at_reply(s, n, &ctrl);
    if (a == acks::ok && (!flags || (ctrl & (CTRL_STICKYERR | CTRL_STICKYORUN)) == 0)) return true;
    if (a == acks::ok && (ctrl & CTRL_STICKYERR) != 0) {
      // The sticky bits read as 1 clear when written back; the requests stay.
      ir(s, JTAG_IR_DPACC);
      s.cmd->writeReg(s.chain, DP_CTRL_STAT, ctrl);
      jtag_ll_send(s);
      error_debugPort();
      return false;
    }
    if (attempt == BATCH_RETRIES) {
      error_debugPort();
      return false;
    }
    // Again: the overrun flag cleared first, then the whole batch.
    cmd_len = 0;
    ir(s, JTAG_IR_DPACC);
    s.cmd->writeReg(s.chain, DP_CTRL_STAT, CTRL_RUNNING | CTRL_STICKYORUN);
    cmd_put(g_batch, g_batchLen);
  }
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
  return transact(s, queue_check(s), true) ? 1 : 0;
}

bool jtag_ll_memRead(jtag_lowlevel& s, uint32_t size, uint32_t addr, uint32_t* value) {
  const uint32_t shift = 8 * (addr % 4);
  *value = INVALID >> shift;
  if (!bound(s)) return false;
  select_csw(s, CSW_SINGLE | size);
  s.cmd->writeReg(s.chain, AP_TAR, addr);
  s.cmd->readReg(s.chain, AP_DRW);
  if (!transact(s, queue_check(s), true)) return false;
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
  const uint32_t n = s.cmd->readIdcode(s.chain);
  if (!exchange(s, n, true) || n == 0) return INVALID;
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

// Overrun detection is turned on with the power-up requests: a WAIT then
// stops the rest of a batch instead of letting its later accesses land on a
// TAR or CSW that the dropped ones did not set.
int jtag_ll_powerUp(jtag_lowlevel& s, const ll_memory& mem) {
  if (!bound(s)) return 0;
  ir(s, JTAG_IR_DPACC);
  s.cmd->writeReg(s.chain, DP_CTRL_STAT, CTRL_STICKYERR);
  s.cmd->writeReg(s.chain, DP_CTRL_STAT, CTRL_RUNNING);
  if (!transact(s, queue_check(s), true)) return 0;
  return ll_fpb_powerUp(*s.bp, mem);
}

uint32_t jtag_ll_clearSticky(jtag_lowlevel& s) {
  if (!bound(s)) return INVALID;
  ir(s, JTAG_IR_DPACC);
  s.cmd->readReg(s.chain, DP_CTRL_STAT);
  // No reply: nothing is known, and nothing is written back.
  if (!transact(s, s.cmd->readRegResult(s.chain, DP_CTRL_STAT), false, false)) return INVALID;
  const uint32_t value = s.cmd->getReadValue(s.chain);
  if (value & CTRL_STICKY) {
    // The sticky bits read as 1 clear when written back; the power-up requests stay.
    ir(s, JTAG_IR_DPACC);
    s.cmd->writeReg(s.chain, DP_CTRL_STAT, value);
    jtag_ll_send(s);
  }
  return value;
}

// A block that crosses a 1 KB boundary gets a fresh TAR at the boundary; a
// batch that fills the buffer ends there and the next starts with a fresh
// TAR, so that each batch can go again on its own.
void jtag_ll_writeBlock(jtag_lowlevel& s, uint32_t addr, const uint8_t* data, uint32_t count) {
  if (!bound(s)) return;
  count &= ~3u;
  while (count > 0) {
    const uint32_t n = segment(addr, count);
    select_csw(s, CSW_BLOCK);
    s.cmd->writeReg(s.chain, AP_TAR, addr);
    uint32_t i = 0;
    while (i < n) {
      const uint32_t w = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                         uint32_t(data[i + 3]) << 24;
      s.cmd->writeReg(s.chain, AP_DRW, w);
      i += 4;
      // Long chains make long scans.
      if (cmd_len > WRITE_FLUSH_AT && i < n) break;
    }
    if (!transact(s, queue_check(s), true)) return;
    addr += i;
    data += i;
    count -= i;
  }
}

// Each capture scan returns the previous word and reads the next; the last
// word comes with the check at the end, so TAR never runs past the block.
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
      reply += queue_check(s);
      ok = transact(s, reply, true);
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
    if (transact(s, n + queue_check(s), true))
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
  transact(s, queue_check(s), true);
}

// What the queued slots left goes out, checked like every other batch.
void jtag_ll_flush(jtag_lowlevel& s) {
  if (cmd_len == 0) return;
  if (!bound(s)) {
    jtag_ll_send(s);
    return;
  }
  transact(s, queue_check(s), true);
}

void jtag_ll_readQueued(jtag_lowlevel& s, uint32_t count, uint32_t* words) {
  cmd_receive(count);
  for (uint32_t i = 0; i < count / 4; ++i) {
    const uint32_t v = s.cmd != nullptr ? s.cmd->getReadValue(s.chain) : 0;
    words[i] = (v & 0xFF) * 0x01010101u;
  }
}
