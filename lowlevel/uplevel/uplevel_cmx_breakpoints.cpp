// Breakpoints and DWT watchpoints of the generic debug access. A breakpoint in
// writable code memory (RAM) is a software breakpoint, one in read-only code
// memory (flash) takes a comparator of the Flash Patch and Breakpoint unit;
// the low level does the target work for both. Each breakpoint is either in
// the target (inserted) or taken out for a while (lifted).
#include "lowlevel/cortexm_regs.h"
#include "lowlevel/uplevel/uplevel_cmx.h"
#include "lowlevel/uplevel/uplevel_cmx_state.h"
#include "lowlevel/adapter/variant.h"

namespace {

using namespace cortexm;

// The breakpoint list for an address, or null where no breakpoint is possible.
std::map<uint32_t, int32_t>* list_for(uint32_t addr) {
  const uint32_t flags = uplevel_cmx_memAttr(addr);
  if ((flags & MEM_MAPPED) || (flags & (MEM_EXECUTE | MEM_READ)) != (MEM_EXECUTE | MEM_READ)) return nullptr;
  return (flags & MEM_WRITE) ? &g_cmx.swBreakpoints : &g_cmx.hwBreakpoints;
}

bool is_sw(const std::map<uint32_t, int32_t>* list) { return list == &g_cmx.swBreakpoints; }

int target_set(const std::map<uint32_t, int32_t>* list, uint32_t addr) {
  return is_sw(list) ? g_cmx.lowlevel->setSwBreakpoint(addr) : g_cmx.lowlevel->setHwBreakpoint(addr);
}

void target_clear(const std::map<uint32_t, int32_t>* list, uint32_t addr) {
  if (is_sw(list))
    g_cmx.lowlevel->clearSwBreakpoint(addr);
  else
    g_cmx.lowlevel->clearHwBreakpoint(addr);
}

bool same_watch(const watchpoint& a, const watchpoint& b) {
  return a.addr == b.addr && a.size == b.size && a.access == b.access;
}

// Comparator of entries 0-3 that holds `w`, or -1.
int find_watch(const watchpoint& w) {
  for (uint32_t j = 0; j < CMX_DWT_MAX; ++j)
    if (g_cmx.watchpoints[j].size != 0 && same_watch(g_cmx.watchpoints[j], w)) return int(j);
  return -1;
}

void write_comparator(uint32_t n, uint32_t comp, uint32_t mask, uint32_t function) {
  g_cmx.lowlevel->writeMem32(DWT_COMP0 + DWT_STRIDE * n, comp);
  g_cmx.lowlevel->writeMem32(DWT_MASK0 + DWT_STRIDE * n, mask);
  g_cmx.lowlevel->writeMem32(DWT_FUNCTION0 + DWT_STRIDE * n, function);
}

// Sets `w` on a free comparator; its index, or -1 when refused. 1 in `*already`
// when the same watchpoint is set already.
int set_watch(const watchpoint* w, bool* already) {
  *already = false;
  if (!cmx_connected() || w == nullptr || w->size == 0) return -1;
  if (find_watch(*w) >= 0) {
    *already = true;
    return -1;
  }
  // The smallest aligned power-of-two range that holds all of [addr, addr + size).
  const uint64_t last = uint64_t(w->addr) + w->size - 1;
  uint32_t m = 0;
  while (m < 16 && (uint64_t(w->addr) >> m) != (last >> m)) ++m;
  if (m >= 16) return -1;
  uint32_t function;
  switch (w->access) {
    case WATCH_READ: function = DWT_FUNC_READ; break;
    case WATCH_WRITE: function = DWT_FUNC_WRITE; break;
    case WATCH_READ_WRITE: function = DWT_FUNC_READ_WRITE; break;
    default: return -1;  // a comparator with no function would watch nothing
  }
  for (uint32_t j = 0; j < g_cmx.dwtCount; ++j) {
    watchpoint& e = g_cmx.watchpoints[j];
    if (e.size != 0) continue;
    e.addr = w->addr;
    e.size = w->size;
    e.access = w->access;
    g_cmx.lowlevel->writeMem32(DEMCR, DEMCR_TRCENA);
    write_comparator(j, w->addr & ~((uint32_t(1) << m) - 1), m, function);
    return int(j);
  }
  return -1;
}

}  // namespace

void cmx_readDwtCount() {
  const uint32_t n = g_cmx.lowlevel->readMem32(DWT_CTRL) >> 28;
  g_cmx.dwtCount = n < CMX_DWT_MAX ? n : CMX_DWT_MAX;
}

// --- Breakpoints -----------------------------------------------------------

int cmx_queryBreakpoint(uint32_t addr) {
  cmx_guard guard(cmx_lock());
  std::map<uint32_t, int32_t>* list = list_for(addr);
  if (list == nullptr) return BP_NONE;
  auto it = list->find(addr);
  return it == list->end() ? BP_NONE : it->second;
}

int cmx_setBreakpoint(uint32_t addr) {
  cmx_guard guard(cmx_lock());
  std::map<uint32_t, int32_t>* list = cmx_connected() ? list_for(addr) : nullptr;
  if (list == nullptr) return 0;
  if (list->count(addr)) return 1;
  const int result = target_set(list, addr);
  if (result) (*list)[addr] = BP_INSERTED;
  return result;
}

void cmx_clearBreakpoint(uint32_t addr) {
  cmx_guard guard(cmx_lock());
  std::map<uint32_t, int32_t>* list = cmx_connected() ? list_for(addr) : nullptr;
  if (list == nullptr) return;
  auto it = list->find(addr);
  if (it == list->end()) return;
  if (it->second == BP_INSERTED) target_clear(list, addr);
  list->erase(it);
}

void cmx_clearAllBreakpoints() {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected()) return;
  for (std::map<uint32_t, int32_t>* list : {&g_cmx.hwBreakpoints, &g_cmx.swBreakpoints}) {
    for (const auto& [addr, lifted] : *list)
      if (lifted == BP_INSERTED) target_clear(list, addr);
    list->clear();
  }
  // The flash patch unit off: key bit set, enable bit clear.
  if (variant_current().fpbOffAfterClearAll) g_cmx.lowlevel->writeMem32(FP_CTRL, cortexm::FP_CTRL_KEY_DISABLE);
}

int cmx_insertBreakpoint(uint32_t addr) {
  cmx_guard guard(cmx_lock());
  std::map<uint32_t, int32_t>* list = cmx_connected() ? list_for(addr) : nullptr;
  if (list == nullptr) return 0;
  auto it = list->find(addr);
  if (it == list->end()) return 0;
  if (it->second == BP_INSERTED) return 1;
  const int result = target_set(list, addr);
  // A breakpoint the target did not take stays lifted: a run must not count on it.
  if (result) it->second = BP_INSERTED;
  return result;
}

void cmx_liftBreakpoint(uint32_t addr) {
  cmx_guard guard(cmx_lock());
  std::map<uint32_t, int32_t>* list = cmx_connected() ? list_for(addr) : nullptr;
  if (list == nullptr) return;
  auto it = list->find(addr);
  if (it == list->end() || it->second != BP_INSERTED) return;
  target_clear(list, addr);
  it->second = BP_LIFTED;
}

void cmx_liftAllBreakpoints() {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected()) return;
  for (std::map<uint32_t, int32_t>* list : {&g_cmx.hwBreakpoints, &g_cmx.swBreakpoints}) {
    for (auto& [addr, lifted] : *list) {
      if (lifted != BP_INSERTED) continue;
      target_clear(list, addr);
      lifted = BP_LIFTED;
    }
  }
}

// --- Watchpoints -----------------------------------------------------------

int cmx_queryWatchpoint(const watchpoint* w) {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected() || w == nullptr) return 0;
  return find_watch(*w) >= 0 ? 1 : 0;
}

int cmx_setWatchpoint(const watchpoint* w) {
  cmx_guard guard(cmx_lock());
  bool already;
  return set_watch(w, &already) >= 0 || already ? 1 : 0;
}

int cmx_setWatchpointIndexed(const watchpoint* w, uint32_t* index) {
  cmx_guard guard(cmx_lock());
  bool already;
  const int j = set_watch(w, &already);
  if (j >= 0 && index != nullptr) *index = uint32_t(j);
  return j >= 0 || already ? 1 : 0;
}

void cmx_clearWatchpoint(const watchpoint* w) {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected() || w == nullptr || w->size == 0) return;
  const int j = find_watch(*w);
  if (j < 0) return;
  g_cmx.watchpoints[j].addr = 0;
  g_cmx.watchpoints[j].size = 0;
  write_comparator(uint32_t(j), 0, 0, 0);
}

int cmx_clearWatchpointAt(uint32_t index) {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected() || index >= CMX_WATCHPOINTS) return 0;
  g_cmx.watchpoints[index].addr = 0;
  g_cmx.watchpoints[index].size = 0;
  // Only comparators the core has are written.
  if (index < g_cmx.dwtCount) write_comparator(index, 0, 0, 0);
  return 1;
}

void cmx_clearAllWatchpoints() {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected()) return;
  for (uint32_t j = 0; j < CMX_DWT_MAX; ++j)
    if (g_cmx.watchpoints[j].size != 0) write_comparator(j, 0, 0, 0);
  for (watchpoint& e : g_cmx.watchpoints) e = {};
}

int cmx_insertAllWatchpoints() {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected()) return 1;
  watchpoint copy[CMX_WATCHPOINTS];
  for (uint32_t j = 0; j < CMX_WATCHPOINTS; ++j) {
    copy[j] = g_cmx.watchpoints[j];
    g_cmx.watchpoints[j] = {};
  }
  for (const watchpoint& w : copy)
    if (w.size != 0) cmx_setWatchpoint(&w);
  return 1;
}
