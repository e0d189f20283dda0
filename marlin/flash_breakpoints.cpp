// Bringing the breakpoints in the target in line with the requests before the
// core runs: software where memory takes it, comparators for the most used
// addresses, and BKPTs patched into flash for the rest.
#include <set>
#include <utility>
#include <vector>

#include "marlin/ice_m0_cache.h"
#include "marlin/trace.h"

bool CICE_M0_Cache::Cmd_SyncCachedBreakPoint(u32* failed, u8* rewritten) {
  ScopedMutex lock(m_Mutex);
  return Synchronised([&] { return SyncRequests(failed, rewritten); });
}

bool CICE_M0_Cache::SyncRequests(u32* failed, u8* rewritten) {
  // m_FlashSwap is empty here unless a commit failed: its changes that did not
  // reach the flash stay pending and are made by this commit.
  for (auto it = m_BPMap.begin(); it != m_BPMap.end();) {
    auto cur = it++;
    if (cur->second.kind != BP_FLASH || m_BPCache.count(cur->first) == 0) CICE_M0::Cmd_ClrBreakPoint(cur->first);
  }
  bool ok = true;
  std::vector<u32> plain;
  std::set<std::pair<u32, u32>> ranked;
  for (const auto& [address, flash] : m_BPCache) {
    if (m_BPMap.count(address) != 0) continue;
    if (!flash) {
      plain.push_back(address);
      continue;
    }
    const u32 freq = m_PosSwap.GetFreq(address);
    marlin_trace("addr = %08x, uFreq = %d\n", address, static_cast<int>(freq));
    ranked.emplace(freq, address);
  }
  auto fail = [&](u32 address) {
    ok = false;
    if (failed != nullptr) *failed = address;
  };
  for (u32 a : plain) {
    if (!CICE_M0::Cmd_SetBreakPoint(a, false)) fail(a);
  }
  for (auto it = ranked.begin(); it != ranked.end();) {
    if (CICE_M0::Cmd_SetBreakPoint(it->second, false)) {
      it = ranked.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [freq, a] : ranked) {
    if (!Cmd_SetFlashBreakPoint(a)) fail(a);
  }
  const bool hw = Cmd_SyncCachedHWBreakPoint(failed);
  if (!Cmd_SwapFlashBreakPoint(failed, rewritten)) ok = false;
  return ok && hw;
}

bool CICE_M0_Cache::Cmd_SetHWBreakPoint(u32 address) {
  ScopedMutex lock(m_Mutex);
  const int32_t n = AllocHWComparator(address);
  if (n < 0) return false;
  m_BPMap[address] = BPEntry{static_cast<u32>(n), 0, BP_HW};
  return true;
}

void CICE_M0_Cache::Cmd_DelHWBreakPoint(BPMap::iterator entry) {
  ScopedMutex lock(m_Mutex);
  Cmd_ClrHWBreakPoint(static_cast<u16>(entry->second.replace), entry->first);
  m_BPMap.erase(entry);
}

bool CICE_M0_Cache::Cmd_SetFlashBreakPoint(u32 address) {
  ScopedMutex lock(m_Mutex);
  if ((address & 1) != 0) return false;
  u32 replaced = 0;
  auto it = m_FlashSwap.find(address);
  if (it == m_FlashSwap.end()) {
    // Read first: a change is pending only for a breakpoint the map holds.
    replaced = ReadHalfword(address, false) & 0xFFFF;
    m_FlashSwap[address] = BKPT_OPCODE;
    marlin_trace("[cache]Set flash BP for address1: 0x%08x, 0x%04x -> 0x%04x\n", address, replaced, BKPT_OPCODE);
  } else {
    // A restore of this address is pending: the flash may still hold a BKPT.
    replaced = it->second;
    it->second = BKPT_OPCODE;
    marlin_trace("[cache]Set flash BP for address2: 0x%08x, 0x%04x -> 0x%04x\n", address, replaced, BKPT_OPCODE);
  }
  m_BPMap.emplace(address, BPEntry{replaced, 2, BP_FLASH});
  return true;
}

void CICE_M0_Cache::Cmd_ClrFlashBreakPoint(BPMap::iterator entry) {
  ScopedMutex lock(m_Mutex);
  const u32 address = entry->first;
  const u16 saved = static_cast<u16>(entry->second.replace);
  auto it = m_FlashSwap.find(address);
  if (it != m_FlashSwap.end()) {
    marlin_trace("[cache]Clr flash BP for address: 0x%08x, 0x%04x -> 0x%04x\n", address, it->second, saved);
    it->second = saved;
  } else {
    marlin_trace("[cache]Clr flash BP for address: 0x%08x -> 0x%04x\n", address, saved);
    m_FlashSwap[address] = saved;
  }
  m_BPMap.erase(entry);
}

bool CICE_M0_Cache::Cmd_SwapFlashBreakPoint(u32*, u8* rewritten) {
  ScopedMutex lock(m_Mutex);
  if (rewritten != nullptr) *rewritten = 0;
  for (auto it = m_BPMap.begin(); it != m_BPMap.end();) {
    if (it->second.kind == BP_FLASH) {
      it = m_BPMap.erase(it);
    } else {
      ++it;
    }
  }
  if (m_FlashSwap.empty()) return true;
  m_FlashSwap.clear();
  return false;
}
