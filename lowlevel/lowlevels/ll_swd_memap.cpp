#include "lowlevel/lowlevels/ll_swd_memap.h"

#include "lowlevel/adiv5_regs.h"

namespace {

using namespace adiv5;

void queue_select_csw(const swd_memap_link& l, uint32_t csw) {
  l.cmd->writeDP(DP_SELECT, 0);
  l.cmd->writeAP(AP_CSW, csw);
}

// Bytes from addr up to the next 1 KB boundary, at most `left`.
uint32_t segment(uint32_t addr, uint32_t left) {
  const uint32_t room = TAR_WRAP - addr % TAR_WRAP;
  return left < room ? left : room;
}

}  // namespace

void swd_memap_queue_write(const swd_memap_link& l, uint32_t size, uint32_t addr, uint32_t value) {
  queue_select_csw(l, CSW_SINGLE | size);
  l.cmd->writeAP(AP_TAR, addr);
  l.cmd->writeAP(AP_DRW, value << (8 * (addr % 4)));
}

int swd_memap_write(const swd_memap_link& l, uint32_t size, uint32_t addr, uint32_t value) {
  if (l.cmd == nullptr) return 0;
  swd_memap_queue_write(l, size, addr, value);
  return l.send();
}

bool swd_memap_read(const swd_memap_link& l, uint32_t size, uint32_t addr, uint32_t* value) {
  *value = 0xFFFFFFFFu >> (8 * (addr % 4));
  if (l.cmd == nullptr) return false;
  queue_select_csw(l, CSW_SINGLE | size);
  l.cmd->writeAP(AP_TAR, addr);
  l.exchange(l.cmd->readAP(AP_DRW) + l.cmd->readDP(DP_RDBUFF));
  uint32_t stale, word;
  cmd_takeWord(&stale);
  if (!cmd_takeWord(&word)) return false;
  *value = word >> (8 * (addr % 4));
  return true;
}

void swd_memap_writeBlock(const swd_memap_link& l, uint32_t addr, const uint8_t* data, uint32_t count) {
  if (l.cmd == nullptr) return;
  count &= ~3u;
  while (count > 0) {
    const uint32_t n = segment(addr, count);
    queue_select_csw(l, CSW_BLOCK);
    l.cmd->writeAP(AP_TAR, addr);
    l.cmd->writeAPBlock(AP_DRW, data, uint16_t(n));
    if (!l.send()) return;
    addr += n;
    data += n;
    count -= n;
  }
}

// The first reply word is stale, the block's last word comes from RDBUFF, so
// TAR never runs past the block.
void swd_memap_readBlock(const swd_memap_link& l, uint32_t addr, uint32_t* words, uint32_t count) {
  count &= ~3u;
  bool ok = l.cmd != nullptr;
  while (count > 0) {
    const uint32_t n = segment(addr, count);
    if (ok) {
      queue_select_csw(l, CSW_BLOCK);
      l.cmd->writeAP(AP_TAR, addr);
      ok = l.exchange(l.cmd->readAPBlock(AP_DRW, uint16_t(n)) + l.cmd->readDP(DP_RDBUFF)) != 0;
      cmd_getWord();
    }
    for (uint32_t i = 0; i < n / 4; ++i) *words++ = ok ? cmd_getWord() : 0xFFFFFFFFu;
    addr += n;
    count -= n;
  }
}

int swd_powerUp(const swd_memap_link& l, ll_breakpoints& bp, const ll_memory& mem) {
  if (l.cmd == nullptr) return 0;
  l.cmd->readDP(DP_IDCODE);
  l.cmd->writeDP(DP_ABORT, ABORT_STKERRCLR);
  l.cmd->writeDP(DP_CTRL_STAT, CTRL_POWER_UP);
  if (!l.exchange(4)) return 0;
  return ll_fpb_powerUp(bp, mem);
}
