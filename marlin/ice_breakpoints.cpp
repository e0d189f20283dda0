// The map of breakpoints in the target, its dispatch by kind, and the filters
// that keep inserted BKPT opcodes invisible to reads and alive across writes.
#include <vector>

#include "marlin/ice.h"
#include "marlin/trace.h"

bool CICE::Cmd_IsBreakPoint(u32 address, u32* kind) {
  ScopedMutex lock(m_Mutex);
  auto it = m_BPMap.find(address);
  if (it == m_BPMap.end()) return false;
  if (kind != nullptr) *kind = it->second.kind;
  return true;
}

bool CICE::Cmd_SetBreakPoint(u32 address, bool flashAllowed) {
  ScopedMutex lock(m_Mutex);
  if (m_BPMap.count(address) != 0) return true;
  try {
    if (Cmd_SetSWBreakPoint(address)) return true;
  } catch (const CICEException&) {
    // memory refused the software kind: try a comparator
  }
  if (Cmd_SetHWBreakPoint(address)) return true;
  if (!flashAllowed) return false;
  return Cmd_SetFlashBreakPoint(address);
}

namespace {
// Clear one entry by its kind; false for an unknown kind.
bool dispatch_clear(CICE& ice, BPMap::iterator it) {
  switch (it->second.kind) {
    case BP_HW: ice.Cmd_DelHWBreakPoint(it); return true;
    case BP_SW: ice.Cmd_ClrSWBreakPoint(it); return true;
    case BP_FLASH: ice.Cmd_ClrFlashBreakPoint(it); return true;
    default: return false;
  }
}
}  // namespace

u32 CICE::Cmd_ClrBreakPoint(u32 address) {
  ScopedMutex lock(m_Mutex);
  auto it = m_BPMap.find(address);
  if (it == m_BPMap.end()) return 0;
  if (!dispatch_clear(*this, it)) ice_throw("ICE: Cmd_ClrBreakPoint unknow BPType!");
  return 0;
}

void CICE::Cmd_ClrAllBreakPoint() {
  ScopedMutex lock(m_Mutex);
  while (!m_BPMap.empty()) {
    auto it = m_BPMap.begin();
    const u32 address = it->first;
    if (!dispatch_clear(*this, it)) ice_throw("ICE: Cmd_ClrAllBreakPoint unknow BPType!");
    // A clear that could not take its breakpoint out leaves the entry: stop
    // rather than try the same entry for ever.
    if (!m_BPMap.empty() && m_BPMap.begin()->first == address) ice_throw("ICE: Cmd_ClrAllBreakPoint failed!");
  }
}

void CICE::Cmd_ReloadSWBreakPoint() {
  ScopedMutex lock(m_Mutex);
  std::vector<u32> addresses;
  for (auto it = m_BPMap.begin(); it != m_BPMap.end();) {
    auto cur = it++;
    if (cur->second.kind != BP_SW) continue;
    addresses.push_back(cur->first);
    Cmd_ClrSWBreakPoint(cur);
  }
  for (u32 a : addresses) Cmd_SetSWBreakPoint(a);
}

void CICE::Cmd_DumpBreakPoint() {
  ScopedMutex lock(m_Mutex);
  marlin_trace("Dump m_BPMap\n");
  for (const auto& [address, e] : m_BPMap) {
    marlin_trace("BP address = 0x%08x, ", address);
    switch (e.kind) {
      case BP_HW: marlin_trace("H, slot    = 0x%04x\n", e.replace); break;
      case BP_SW: marlin_trace("S, replace = 0x%04x[%d]\n", e.replace, e.size); break;
      case BP_FLASH: marlin_trace("F, replace = 0x%04x[%d]\n", e.replace, e.size); break;
      default: ice_throw("ICE: Cmd_DumpBreakPoint unknow BPType!");
    }
  }
}

template <class Fn>
void CICE::WalkBkptBytes(u32 start, u32 end, Fn fn) {
  u32 opcode = 0;
  u32 size = 0;
  GetBkptOpcode(&opcode, &size);
  const u32 from = start >= size - 1 ? start - size + 1 : 0;
  for (auto it = m_BPMap.lower_bound(from); it != m_BPMap.end() && it->first < end; ++it) {
    BPEntry& e = it->second;
    if (e.kind != BP_SW && e.kind != BP_FLASH) continue;
    bool reported = false;
    for (u32 i = 0; i < e.size && i < 4; ++i) {
      const u32 a = it->first + i;
      if (a < start || a >= end) continue;
      fn(it->first, e, i, static_cast<u8>(opcode >> (8 * i)), a - start, reported);
    }
  }
}

void CICE::HideBkpt(u8* buffer, u32 start, u32 end) {
  ScopedMutex lock(m_Mutex);
  WalkBkptBytes(start, end, [&](u32 address, BPEntry& e, u32 i, u8 op, u32 pos, bool& reported) {
    const u8 saved = static_cast<u8>(e.replace >> (8 * i));
    if (buffer[pos] == op) {
      buffer[pos] = saved;
      return;
    }
    // The program has written this byte since the breakpoint was set.
    if (!reported) {
      ReportBkptOverwritten(address + i, saved, buffer[pos]);
      reported = true;
    }
    e.replace = (e.replace & ~(0xFFu << (8 * i))) | (u32(buffer[pos]) << (8 * i));
  });
}

void CICE::PatchBkpt(u8* buffer, u32 start, u32 end) {
  ScopedMutex lock(m_Mutex);
  WalkBkptBytes(start, end, [&](u32, BPEntry& e, u32 i, u8 op, u32 pos, bool&) {
    e.replace = (e.replace & ~(0xFFu << (8 * i))) | (u32(buffer[pos]) << (8 * i));
    buffer[pos] = op;
  });
}
