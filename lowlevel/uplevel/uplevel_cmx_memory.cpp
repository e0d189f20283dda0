// Registers, raw and cached memory of the generic debug access, the memory
// attributes that decide what may be read, written and cached, and the
// refresh after every halt.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lowlevel/cortexm_regs.h"
#include "lowlevel/devdb/mem_attr.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/uplevel/uplevel_cmx.h"
#include "lowlevel/uplevel/uplevel_cmx_state.h"
#include "lowlevel/adapter/variant.h"

namespace {

void ensure_end_node() {
  if (g_cmx.cache.find(0xFFFFFFFFu) == g_cmx.cache.end()) g_cmx.cache.emplace(0xFFFFFFFFu, nullptr);
}

// Reads the aligned block at `start` for the cache: zeros where its start is
// not readable, and the code that software breakpoints replaced put back, so
// that the block holds what the program wrote whatever is inserted later.
std::unique_ptr<cmx_block> load_block(uint32_t start) {
  auto block = std::make_unique<cmx_block>();
  block->fill(0);
  if (uplevel_cmx_memAttr(start) & MEM_READ) {
    uint32_t words[CMX_BLOCK_SIZE / 4] = {};
    g_cmx.lowlevel->readBlock(start, words, CMX_BLOCK_SIZE);
    for (uint32_t i = 0; i < CMX_BLOCK_SIZE; ++i) (*block)[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    g_cmx.lowlevel->maskSwBreakpoints(start, CMX_BLOCK_SIZE, block->data());
  }
  return block;
}

// Fills buffer[0, last - addr] from the cache, loading missing blocks. The
// blocks it loads stay only when all of their transfers went through and the
// debug port refused none of their accesses (asked once, after the last);
// otherwise they are dropped again, the failure counted for the caller, and
// the buffer holds nothing to use.
void read_cached(uint32_t addr, uint8_t* buffer, uint32_t last) {
  ensure_end_node();
  const transfer_watch watch;
  std::vector<uint32_t> loaded;
  uint32_t cur = addr;
  auto it = g_cmx.cache.lower_bound(cur);
  for (;;) {
    if (!it->second) {
      // A gap: load the block holding cur in its place. The block takes the
      // gap's node when it is the gap's top block, else a node of its own
      // below it; the part of the gap below the block stays a gap.
      const uint32_t gapStart = it == g_cmx.cache.begin() ? 0 : std::prev(it)->first + 1;
      const uint32_t start = cur & ~(CMX_BLOCK_SIZE - 1);
      const uint32_t blockLast = start + (CMX_BLOCK_SIZE - 1);
      std::unique_ptr<cmx_block> block = load_block(start);
      if (blockLast == it->first)
        it->second = std::move(block);
      else
        it = g_cmx.cache.emplace(blockLast, std::move(block)).first;
      if (gapStart < start) g_cmx.cache.emplace(start - 1, nullptr);
      loaded.push_back(blockLast);
      // A silent adapter is not asked for the rest.
      if (watch.failed()) break;
      continue;
    }
    const uint32_t nodeStart = it->first - (CMX_BLOCK_SIZE - 1);
    const uint32_t from = std::max(cur, nodeStart), to = std::min(last, it->first);
    std::memcpy(buffer + (from - addr), it->second->data() + (from - nodeStart), to - from + 1);
    if (it->first >= last) break;
    cur = it->first + 1;
    ++it;
  }
  if (loaded.empty()) return;
  if (!watch.failed()) ll_debug_port_failed(g_cmx.lowlevel->clearSticky);
  if (!watch.failed()) return;
  for (uint32_t key : loaded) g_cmx.cache[key].reset();
}

// Blocks of the cache that [addr, last] touches go back to gaps: they are read
// from the target again when next asked for.
void forget_blocks(uint32_t addr, uint32_t last) {
  for (auto it = g_cmx.cache.lower_bound(addr); it != g_cmx.cache.end(); ++it) {
    if (it->first - (CMX_BLOCK_SIZE - 1) > last) break;
    it->second.reset();
  }
}

// After a write: whether all of its transfers went through and the debug
// port refused none of its accesses. A refusal is raised (20) and counted as
// a failed transfer for the caller.
bool write_accepted(const transfer_watch& watch) {
  if (!watch.failed()) ll_debug_port_failed(g_cmx.lowlevel->clearSticky);
  return !watch.failed();
}

// The register block, read again when its last read failed, and checked with
// the debug port once after each read. False when it cannot be trusted: the
// failure is then counted for the caller (the adapter's, or 20).
bool regs_known() {
  if (g_cmx.regsState == CMX_REGS_KNOWN) return true;
  const transfer_watch watch;
  if (g_cmx.regsState == CMX_REGS_UNKNOWN) {
    g_cmx.lowlevel->readCoreRegs(g_cmx.regs);
    if (watch.failed()) return false;
  }
  if (ll_debug_port_failed(g_cmx.lowlevel->clearSticky)) {
    g_cmx.regsState = CMX_REGS_UNKNOWN;
    return false;
  }
  if (watch.failed()) return false;
  g_cmx.regsState = CMX_REGS_KNOWN;
  return true;
}

// Reads the register block into the cache; it is checked when first used.
void load_regs() {
  const transfer_watch watch;
  g_cmx.lowlevel->readCoreRegs(g_cmx.regs);
  g_cmx.regsState = watch.failed() ? CMX_REGS_UNKNOWN : CMX_REGS_UNCHECKED;
}

template <typename Byte, typename Half>
void split_head(uint32_t& addr, uint32_t& left, Byte&& byte, Half&& half) {
  while ((addr & 3) != 0 && left > 0) {
    if ((addr & 1) == 0 && left >= 2) {
      half(addr);
      addr += 2;
      left -= 2;
    } else {
      byte(addr);
      addr += 1;
      left -= 1;
    }
  }
}

// The tail of fewer than 4 bytes at a word address: one halfword when
// exactly 2 remain, else single bytes (never a halfword at an odd address).
template <typename Byte, typename Half>
void split_tail(uint32_t addr, uint32_t left, Byte&& byte, Half&& half) {
  if (left == 2) {
    half(addr);
    return;
  }
  for (; left > 0; ++addr, --left) byte(addr);
}

}  // namespace

uint32_t uplevel_cmx_memAttr(uint32_t addr) { return mem_attr(g_cmx.device, addr); }

void uplevel_cmx_dropCache(int32_t all) {
  cmx_guard guard(cmx_lock());
  for (auto& [lastAddr, block] : g_cmx.cache) {
    if (block && (all || !mem_isCodeRom(uplevel_cmx_memAttr(lastAddr - (CMX_BLOCK_SIZE - 1))))) block.reset();
  }
}

void uplevel_cmx_freeCache() { uplevel_cmx_dropCache(1); }

void uplevel_cmx_refresh() {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected()) return;
  uplevel_cmx_dropCache(g_cmx.setting->ifCacheRom);
  ensure_end_node();
  load_regs();
}

// --- Registers -------------------------------------------------------------

uint32_t cmx_readReg(uint32_t index) {
  cmx_guard guard(cmx_lock());
  if (g_cmx.state != UPLEVEL_HALTED || g_cmx.lowlevel == nullptr || !regs_known()) return 0;
  const uint8_t n = uint8_t(index);
  if (n <= 18) return g_cmx.regs[n];
  if (n == cortexm::REG_SPECIAL) return g_cmx.regs[19];
  return 0;
}

void cmx_writeReg(uint32_t index, uint32_t value) {
  cmx_guard guard(cmx_lock());
  if (g_cmx.state != UPLEVEL_HALTED || g_cmx.lowlevel == nullptr) return;
  g_cmx.lowlevel->writeCoreReg(index, value);
  load_regs();
}

void cmx_readRegBlock(uint32_t* block) {
  cmx_guard guard(cmx_lock());
  if (g_cmx.state != UPLEVEL_HALTED || g_cmx.lowlevel == nullptr || block == nullptr || !regs_known()) return;
  std::memcpy(block, g_cmx.regs, sizeof g_cmx.regs);
}

void cmx_writeRegBlock(const uint32_t* block) {
  cmx_guard guard(cmx_lock());
  if (g_cmx.state != UPLEVEL_HALTED || g_cmx.lowlevel == nullptr || block == nullptr) return;
  g_cmx.lowlevel->writeCoreRegs(block);
  load_regs();
}

// --- Raw memory ------------------------------------------------------------

void cmx_writeMemRaw(uint32_t addr, const uint8_t* data, uint32_t len) {
  cmx_guard guard(cmx_lock());
  const debug_lowlevel* ll = g_cmx.lowlevel;
  if (ll == nullptr || data == nullptr) return;
  len = mem_clampLen(addr, len);
  const uint32_t base = addr;
  // After a failed transfer nothing more is sent: the caller learns of the
  // failure from the adapter's error, and a silent adapter is not fed on.
  const transfer_watch watch;
  auto byte = [&](uint32_t a) {
    if (!watch.failed()) ll->writeMem8(a, data[a - base]);
  };
  auto half = [&](uint32_t a) {
    if (!watch.failed()) ll->writeMem16(a, data[a - base] | uint32_t(data[a - base + 1]) << 8);
  };
  split_head(addr, len, byte, half);
  const uint32_t blockSize = ll->getBlockSize();
  while (len >= 4 && !watch.failed()) {
    uint32_t chunk = blockSize == 0 ? 4 : blockSize - addr % blockSize;
    if (len < chunk) chunk = len & ~3u;
    if (blockSize == 4) {
      const uint8_t* p = data + (addr - base);
      ll->writeMem32(addr, p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    } else {
      ll->writeBlock(addr, data + (addr - base), chunk);
    }
    addr += chunk;
    len -= chunk;
  }
  split_tail(addr, len, byte, half);
}

void cmx_readMemRaw(uint32_t addr, uint8_t* buffer, uint32_t len) {
  cmx_guard guard(cmx_lock());
  const debug_lowlevel* ll = g_cmx.lowlevel;
  if (ll == nullptr || buffer == nullptr) return;
  len = mem_clampLen(addr, len);
  const uint32_t base = addr;
  // Reading stops at the first failed transfer; the caller learns of it from
  // the adapter's error, and a silent adapter is not asked word by word.
  const transfer_watch watch;
  auto byte = [&](uint32_t a) {
    if (!watch.failed()) buffer[a - base] = uint8_t(ll->readMem8(a));
  };
  auto half = [&](uint32_t a) {
    if (watch.failed()) return;
    const uint32_t v = ll->readMem16(a);
    buffer[a - base] = uint8_t(v);
    buffer[a - base + 1] = uint8_t(v >> 8);
  };
  split_head(addr, len, byte, half);
  auto word = [&](uint32_t a) {
    if (watch.failed()) return;
    const uint32_t v = ll->readMem32(a);
    for (uint32_t i = 0; i < 4; ++i) buffer[a - base + i] = uint8_t(v >> (8 * i));
  };
  if (variant_current().blockReads) {
    // Spans up to each multiple of the block size, read with one readBlock.
    const uint32_t blockSize = ll->getBlockSize();
    std::vector<uint32_t> words;
    while (len >= 4 && !watch.failed()) {
      uint32_t chunk = blockSize < 4 ? 4 : blockSize - addr % blockSize;
      if (len < chunk) chunk = len & ~3u;
      if (chunk == 4) {
        word(addr);
      } else {
        words.assign(chunk / 4, 0);
        ll->readBlock(addr, words.data(), chunk);
        std::memcpy(buffer + (addr - base), words.data(), chunk);
      }
      addr += chunk;
      len -= chunk;
    }
  }
  for (; len >= 4 && !watch.failed(); addr += 4, len -= 4) word(addr);
  split_tail(addr, len, byte, half);
}

// --- Cached memory ---------------------------------------------------------

void cmx_readMem(uint32_t addr, uint8_t* buffer, uint32_t len) {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected() || buffer == nullptr || len == 0) return;
  std::memset(buffer, 0, len);
  // Bytes past the top of the address space stay zero.
  len = mem_clampLen(addr, len);
  const uint32_t flags = uplevel_cmx_memAttr(addr);
  if (!(flags & MEM_READ)) return;
  if (flags & MEM_MAPPED) {
    // Peripheral and system space: uncached, and only as far as it is readable.
    const transfer_watch watch;
    cmx_readMemRaw(addr, buffer, mem_readablePrefix(g_cmx.device, addr, len));
    if (!watch.failed()) ll_debug_port_failed(g_cmx.lowlevel->clearSticky);
    return;
  }
  read_cached(addr, buffer, addr + (len - 1));
  g_cmx.lowlevel->maskSwBreakpoints(addr, len, buffer);
}

void cmx_writeMem(uint32_t addr, const uint8_t* data, uint32_t len) {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected() || data == nullptr || len == 0) return;
  len = mem_clampLen(addr, len);
  const uint32_t flags = uplevel_cmx_memAttr(addr);
  if (!(flags & MEM_WRITE)) return;
  const transfer_watch watch;
  if ((flags & MEM_MAPPED) || !(flags & MEM_READ)) {
    cmx_writeMemRaw(addr, data, len);
    write_accepted(watch);
    return;
  }
  const uint32_t last = addr + (len - 1);
  for (auto it = g_cmx.cache.lower_bound(addr); it != g_cmx.cache.end(); ++it) {
    const uint32_t nodeStart = it->first - (CMX_BLOCK_SIZE - 1);
    if (nodeStart > last) break;
    // Only blocks of writable memory take the data: the target keeps no
    // bytes written past the end of RAM.
    if (!it->second || !(uplevel_cmx_memAttr(nodeStart) & MEM_WRITE)) continue;
    const uint32_t from = std::max(addr, nodeStart), to = std::min(last, it->first);
    std::memcpy(it->second->data() + (from - nodeStart), data + (from - addr), to - from + 1);
  }
  // Inserted software breakpoints in the range are taken out for the write and
  // set again over the new code, so that clearing them later restores the
  // new code rather than the old.
  const debug_lowlevel* ll = g_cmx.lowlevel;
  const uint32_t firstBp = addr == 0 ? 0 : addr - 1;
  std::vector<uint32_t> covered;
  for (auto it = g_cmx.swBreakpoints.lower_bound(firstBp); it != g_cmx.swBreakpoints.end() && it->first <= last; ++it) {
    if (it->second != BP_INSERTED) continue;
    covered.push_back(it->first);
    ll->clearSwBreakpoint(it->first);
  }
  cmx_writeMemRaw(addr, data, len);
  for (uint32_t a : covered)
    if (!ll->setSwBreakpoint(a)) g_cmx.swBreakpoints[a] = BP_LIFTED;
  // The cache took the data before the target did: when the target may not
  // hold it, the cache does not claim it either.
  if (!write_accepted(watch)) forget_blocks(addr, last);
}
