#include "lowlevel/bridges/bridge.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "lowlevel/cortexm_regs.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/mem_attr.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"
#include "platform/clock.h"
#include "platform/lock.h"

namespace {

using guard = std::lock_guard<std::recursive_mutex>;
constexpr uint32_t kPollPauseMs = 1;

bool connected(const bridge_set& b) { return b.state != UPLEVEL_DISCONNECTED && b.plugin != nullptr; }

uint32_t attr(const bridge_set& b, uint32_t addr) { return mem_attr(b.device, addr); }

// The list a breakpoint at `addr` belongs to: RAM code takes a software
// breakpoint, read-only code a hardware one; null where none is possible.
std::map<uint32_t, int32_t>* list_for(bridge_set& b, uint32_t addr) {
  const uint32_t f = attr(b, addr);
  if ((f & (MEM_EXECUTE | MEM_READ)) != (MEM_EXECUTE | MEM_READ) || (f & MEM_MAPPED)) return nullptr;
  return (f & MEM_WRITE) ? &b.swBreakpoints : &b.hwBreakpoints;
}

void write_word(bridge_set& b, uint32_t addr, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  b.plugin->writeMemRaw(addr, bytes, 4);
}

void comparator_off(bridge_set& b, uint32_t index) {
  const uint32_t base = cortexm::DWT_COMP0 + cortexm::DWT_STRIDE * index;
  write_word(b, base, 0);
  write_word(b, base + 4, 0);
  write_word(b, base + 8, 0);
}

int find_watchpoint(const bridge_set& b, const watchpoint* w) {
  for (uint32_t j = 0; j < 4; ++j) {
    const watchpoint& e = b.watchpoints[j];
    if (e.size != 0 && e.addr == w->addr && e.size == w->size && e.access == w->access) return int(j);
  }
  return -1;
}

void step_over_breakpoint(bridge_set& b, uint32_t pc) {
  if (bridge_queryBreakpoint(b, pc) != BP_INSERTED) {
    b.plugin->step();
    return;
  }
  bridge_clearBreakpoint(b, pc);
  b.plugin->step();
  bridge_setBreakpoint(b, pc);
}

// Steps over an inserted breakpoint at the PC before a run.
void leave_breakpoint(bridge_set& b) {
  const uint32_t pc = b.plugin->readReg(cortexm::REG_PC);
  if (bridge_queryBreakpoint(b, pc) != BP_INSERTED) return;
  bridge_clearBreakpoint(b, pc);
  b.plugin->step();
  bridge_setBreakpoint(b, pc);
}

// The outside table's answer about the core: halted, running, or neither
// when it could not ask its adapter, which is the adapter's failure (6).
uint32_t outside_state(bridge_set& b) {
  const uint32_t state = b.plugin->pollState();
  if (state != UPLEVEL_HALTED && state != UPLEVEL_RUNNING) error_transfer();
  return state;
}

enum class wait_end { halted, error, elsewhere };

// Waits for the outside table to report the core halted; with a poll
// function between looks (pausing 1 ms), else looking again at once.
wait_end wait_halted(bridge_set& b, up_poll_fn poll) {
  for (;;) {
    {
      guard g(platform::process_lock());
      if (b.state != UPLEVEL_RUNNING || b.plugin == nullptr) return wait_end::elsewhere;
      if (outside_state(b) == UPLEVEL_HALTED) return wait_end::halted;
      if (last_error != 0) return wait_end::error;
    }
    if (poll != nullptr) {
      platform::sleep_ms(kPollPauseMs);
      if (last_error != 0) return wait_end::error;
      poll();
    }
  }
}

// After a wait: the core halted, stopped by the loop, or left to whoever
// ended the wait. True when the core is halted at the end.
bool finish_wait(bridge_set& b, wait_end end) {
  guard g(platform::process_lock());
  if (!connected(b)) return false;
  if (end == wait_end::error) {
    // An error ended the wait: stop the core, and report it halted only when
    // the plug-in sees it halted.
    b.plugin->halt();
    if (outside_state(b) != UPLEVEL_HALTED) return false;
  }
  bridge_refresh(b);
  b.state = UPLEVEL_HALTED;
  b.stopReason = STOP_BREAK;
  return true;
}

}  // namespace

void bridge_unload(bridge_set& b) {
  b.plugin = nullptr;
  b.leftBehind = nullptr;
  if (b.module != nullptr) platform::dl_close(b.module);
  b.module = nullptr;
}

void bridge_bind(bridge_set& b, device_info* device, adapter_setting* setting) {
  b.device = device;
  b.setting = setting;
  b.state = UPLEVEL_DISCONNECTED;
  b.stopReason = STOP_NONE;
  b.haltRequested = 0;
  b.cache.clear();
}

void bridge_refresh(bridge_set& b) {
  if (!connected(b)) return;
  const bool all = b.setting != nullptr && b.setting->ifCacheRom != 0;
  for (auto it = b.cache.begin(); it != b.cache.end();) {
    if (all || !mem_isCodeRom(attr(b, it->first)))
      it = b.cache.erase(it);
    else
      ++it;
  }
  b.plugin->readRegBlock(b.regs);
}

void bridge_connected(bridge_set& b) {
  b.state = UPLEVEL_HALTED;
  b.stopReason = STOP_RESET;
  bridge_refresh(b);
}

int bridge_init(bridge_set& b, device_info* device, adapter_setting* setting) {
  bridge_bind(b, device, setting);
  b.swBreakpoints.clear();
  b.hwBreakpoints.clear();
  for (watchpoint& w : b.watchpoints) w = watchpoint{};
  const int result = b.plugin->init(device, setting);
  if (result == 0) error_raise(ERR_BAD_DEVICE_NAME);  // the library stays loaded
  return result;
}

int bridge_connect(bridge_set& b, void (*prepare)(const uplevel* outside)) {
  if (b.state != UPLEVEL_DISCONNECTED) return 1;
  const uplevel* outside = b.plugin;
  if (outside == nullptr) return error_raise(ERR_CONNECT_FAILED);
  errno = 0;
  const bool connected = outside->connect() != 0;
  const int cause = errno;
  adapter_note_access_denied(!connected && cause == EACCES);
  if (!connected) {
    // The outside library's reason, where it gives one: no adapter, or an
    // adapter that stopped answering.
    if (cause == ENODEV) return error_raise(ERR_ADAPTER_NOT_FOUND);
    if (cause == EIO) return error_transfer();
    return error_raise(ERR_CONNECT_FAILED);
  }
  if (prepare != nullptr) prepare(outside);
  bridge_connected(b);
  return 1;
}

void bridge_disconnect(bridge_set& b, int32_t runAfter) {
  if (!connected(b)) return;
  bridge_clearAllBreakpoints(b);
  bridge_clearAllWatchpoints(b);
  {
    guard g(platform::process_lock());
    b.plugin->disconnect(runAfter);
    // A clean-up that could not reach the adapter left breakpoints or a page
    // it was rewriting in the target: the adapter's failure, and the lines
    // that name what is left go with it.
    const char* left = b.leftBehind != nullptr ? b.leftBehind() : nullptr;
    if (left != nullptr && *left != '\0') {
      error_transfer();
      error_noteLeftBehind(left);
    }
    b.cache.clear();
    b.state = UPLEVEL_DISCONNECTED;
    b.stopReason = STOP_NONE;
    b.haltRequested = 0;
  }
  bridge_unload(b);
}

void bridge_resetHalt(bridge_set& b) {
  guard g(platform::process_lock());
  if (!connected(b)) return;
  b.plugin->resetHalt();
  b.state = UPLEVEL_HALTED;
  b.stopReason = STOP_RESET;
  bridge_refresh(b);
}

uint32_t bridge_readReg(bridge_set& b, uint32_t index) {
  if (b.state != UPLEVEL_HALTED || b.plugin == nullptr) return 0;
  index &= 0xFF;
  if (index <= 18) return b.regs[index];
  if (index == cortexm::REG_SPECIAL) return b.regs[19];
  return 0;
}

void bridge_writeReg(bridge_set& b, uint32_t index, uint32_t value) {
  if (b.state != UPLEVEL_HALTED || b.plugin == nullptr) return;
  b.plugin->writeReg(index, value);
  b.plugin->readRegBlock(b.regs);
}

void bridge_readRegBlock(bridge_set& b, uint32_t* block) {
  if (b.state != UPLEVEL_HALTED || b.plugin == nullptr || block == nullptr) return;
  std::memcpy(block, b.regs, sizeof b.regs);
}

void bridge_writeRegBlock(bridge_set& b, const uint32_t* block) {
  if (b.state != UPLEVEL_HALTED || b.plugin == nullptr || block == nullptr) return;
  b.plugin->writeRegBlock(block);
  b.plugin->readRegBlock(b.regs);
}

void bridge_writeMemRaw(bridge_set& b, uint32_t addr, const uint8_t* data, uint32_t len) {
  if (b.plugin != nullptr) b.plugin->writeMemRaw(addr, data, len);
}

void bridge_readMemRaw(bridge_set& b, uint32_t addr, uint8_t* buffer, uint32_t len) {
  if (b.plugin != nullptr) b.plugin->readMemRaw(addr, buffer, len);
}

void bridge_readMem(bridge_set& b, uint32_t addr, uint8_t* buffer, uint32_t len) {
  guard g(platform::process_lock());
  if (!connected(b) || buffer == nullptr || len == 0) return;
  std::memset(buffer, 0, len);
  len = mem_clampLen(addr, len);
  const uint32_t flags = attr(b, addr);
  if (!(flags & MEM_READ)) return;
  if (flags & MEM_MAPPED) {
    b.plugin->readMemRaw(addr, buffer, mem_readablePrefix(b.device, addr, len));
    return;
  }
  const uint64_t last = uint64_t(addr) + len - 1;
  for (uint64_t start = addr & ~uint64_t(BRIDGE_BLOCK_SIZE - 1); start <= last; start += BRIDGE_BLOCK_SIZE) {
    auto& block = b.cache[uint32_t(start)];
    if (!block) {
      block = std::make_unique<std::array<uint8_t, BRIDGE_BLOCK_SIZE>>();
      block->fill(0);
      if (attr(b, uint32_t(start)) & MEM_READ) b.plugin->readMemRaw(uint32_t(start), block->data(), BRIDGE_BLOCK_SIZE);
    }
    const uint64_t from = std::max<uint64_t>(addr, start), to = std::min<uint64_t>(last, start + BRIDGE_BLOCK_SIZE - 1);
    std::memcpy(buffer + (from - addr), block->data() + (from - start), size_t(to - from + 1));
  }
}

void bridge_writeMem(bridge_set& b, uint32_t addr, const uint8_t* data, uint32_t len) {
  guard g(platform::process_lock());
  if (!connected(b) || data == nullptr || len == 0) return;
  len = mem_clampLen(addr, len);
  const uint32_t flags = attr(b, addr);
  if (!(flags & MEM_WRITE)) return;
  if (!(flags & MEM_MAPPED) && (flags & MEM_READ)) {
    const uint64_t last = uint64_t(addr) + len - 1;
    for (auto it = b.cache.lower_bound(addr & ~(BRIDGE_BLOCK_SIZE - 1)); it != b.cache.end() && it->first <= last; ++it) {
      const uint64_t start = it->first;
      const uint64_t from = std::max<uint64_t>(addr, start), to = std::min<uint64_t>(last, start + BRIDGE_BLOCK_SIZE - 1);
      std::memcpy(it->second->data() + (from - start), data + (from - addr), size_t(to - from + 1));
    }
  }
  b.plugin->writeMemRaw(addr, data, len);
}

int bridge_queryBreakpoint(bridge_set& b, uint32_t addr) {
  std::map<uint32_t, int32_t>* list = list_for(b, addr);
  if (list == nullptr) return BP_NONE;
  auto it = list->find(addr);
  return it == list->end() ? BP_NONE : it->second;
}

int bridge_setBreakpoint(bridge_set& b, uint32_t addr) {
  guard g(platform::process_lock());
  std::map<uint32_t, int32_t>* list = connected(b) ? list_for(b, addr) : nullptr;
  if (list == nullptr) return 0;
  if (list->count(addr) != 0) return 1;
  const int result = b.plugin->setBreakpoint(addr);
  if (result) (*list)[addr] = BP_INSERTED;
  return result;
}

void bridge_clearBreakpoint(bridge_set& b, uint32_t addr) {
  guard g(platform::process_lock());
  std::map<uint32_t, int32_t>* list = connected(b) ? list_for(b, addr) : nullptr;
  if (list == nullptr) return;
  auto it = list->find(addr);
  if (it == list->end()) return;
  if (it->second == BP_INSERTED) b.plugin->clearBreakpoint(addr);
  list->erase(it);
}

void bridge_clearAllBreakpoints(bridge_set& b) {
  guard g(platform::process_lock());
  if (!connected(b)) return;
  for (std::map<uint32_t, int32_t>* list : {&b.hwBreakpoints, &b.swBreakpoints}) {
    for (const auto& [addr, lifted] : *list)
      if (lifted == BP_INSERTED) b.plugin->clearBreakpoint(addr);
    list->clear();
  }
  b.plugin->clearAllBreakpoints();
}

int bridge_insertBreakpoint(bridge_set& b, uint32_t addr) {
  guard g(platform::process_lock());
  std::map<uint32_t, int32_t>* list = connected(b) ? list_for(b, addr) : nullptr;
  if (list == nullptr) return 0;
  auto it = list->find(addr);
  if (it == list->end()) return 0;
  if (it->second == BP_INSERTED) return 1;
  const int result = b.plugin->setBreakpoint(addr);
  // A breakpoint the target did not take stays lifted: a run must not count on it.
  if (result) it->second = BP_INSERTED;
  return result;
}

void bridge_liftBreakpoint(bridge_set& b, uint32_t addr) {
  guard g(platform::process_lock());
  std::map<uint32_t, int32_t>* list = connected(b) ? list_for(b, addr) : nullptr;
  if (list == nullptr) return;
  auto it = list->find(addr);
  if (it == list->end() || it->second != BP_INSERTED) return;
  b.plugin->clearBreakpoint(addr);
  it->second = BP_LIFTED;
}

void bridge_liftAllBreakpoints(bridge_set& b) {
  guard g(platform::process_lock());
  if (!connected(b)) return;
  for (std::map<uint32_t, int32_t>* list : {&b.hwBreakpoints, &b.swBreakpoints}) {
    for (auto& [addr, lifted] : *list) {
      if (lifted != BP_INSERTED) continue;
      b.plugin->clearBreakpoint(addr);
      lifted = BP_LIFTED;
    }
  }
}

int bridge_queryWatchpoint(bridge_set& b, const watchpoint* w) {
  guard g(platform::process_lock());
  if (!connected(b) || w == nullptr) return 0;
  return find_watchpoint(b, w) >= 0 ? 1 : 0;
}

int bridge_setWatchpoint(bridge_set& b, const watchpoint* w) {
  guard g(platform::process_lock());
  if (!connected(b) || w == nullptr || w->size == 0) return 0;
  if (find_watchpoint(b, w) >= 0) return 1;
  uint32_t m = 0;
  while ((uint64_t(1) << m) < w->size) ++m;
  if (m >= 16) return 0;
  uint32_t function;
  switch (w->access) {
    case WATCH_READ: function = cortexm::DWT_FUNC_READ; break;
    case WATCH_WRITE: function = cortexm::DWT_FUNC_WRITE; break;
    case WATCH_READ_WRITE: function = cortexm::DWT_FUNC_READ_WRITE; break;
    default: return 0;  // an access the comparator cannot watch
  }
  for (uint32_t j = 0; j < 4; ++j) {
    watchpoint& e = b.watchpoints[j];
    if (e.size != 0) continue;
    e.addr = w->addr;
    e.size = w->size;
    e.access = w->access;
    const uint32_t base = cortexm::DWT_COMP0 + cortexm::DWT_STRIDE * j;
    write_word(b, cortexm::DEMCR, cortexm::DEMCR_TRCENA);
    write_word(b, base, w->addr & ~((uint32_t(1) << m) - 1));
    write_word(b, base + 4, m);
    write_word(b, base + 8, function);
    return 1;
  }
  return 0;
}

void bridge_clearWatchpoint(bridge_set& b, const watchpoint* w) {
  guard g(platform::process_lock());
  if (!connected(b) || w == nullptr || w->size == 0) return;
  const int j = find_watchpoint(b, w);
  if (j < 0) return;
  b.watchpoints[j].addr = 0;
  b.watchpoints[j].size = 0;
  comparator_off(b, uint32_t(j));
}

void bridge_clearAllWatchpoints(bridge_set& b) {
  guard g(platform::process_lock());
  if (!connected(b)) return;
  for (uint32_t j = 0; j < 4; ++j)
    if (b.watchpoints[j].size != 0) comparator_off(b, j);
  for (watchpoint& e : b.watchpoints) e = watchpoint{};
}

int bridge_insertAllWatchpoints(bridge_set& b) {
  watchpoint copy[BRIDGE_WATCHPOINTS];
  std::memcpy(copy, b.watchpoints, sizeof copy);
  for (watchpoint& e : b.watchpoints) e = watchpoint{};
  for (const watchpoint& e : copy)
    if (e.size != 0) bridge_setWatchpoint(b, &e);
  return 1;
}

void bridge_step(bridge_set& b) {
  guard g(platform::process_lock());
  if (b.state != UPLEVEL_HALTED || b.plugin == nullptr) return;
  step_over_breakpoint(b, b.plugin->readReg(cortexm::REG_PC));
  bridge_refresh(b);
  b.stopReason = STOP_STEP;
}

uint32_t bridge_run(bridge_set& b) {
  if (!connected(b)) return UPLEVEL_DISCONNECTED;
  leave_breakpoint(b);
  b.plugin->run();
  b.state = UPLEVEL_RUNNING;
  return 0;
}

void bridge_halt(bridge_set& b) {
  guard g(platform::process_lock());
  if (!connected(b)) return;
  b.plugin->halt();
  // A halt that did not reach the core leaves the state and the registers
  // as they were: a core nobody stopped is not reported halted.
  if (outside_state(b) != UPLEVEL_HALTED) return;
  b.state = UPLEVEL_HALTED;
  bridge_refresh(b);
  b.stopReason = STOP_HALT_REQUEST;
  b.haltRequested = 1;
}

void bridge_runUntilHalted(bridge_set& b) {
  if (!connected(b)) return;
  bridge_run(b);
  b.stopReason = STOP_NONE;
  finish_wait(b, wait_halted(b, nullptr));
}

int bridge_runToAddress(bridge_set& b, uint32_t addr) {
  if (!connected(b)) return 0;
  if (b.state == UPLEVEL_HALTED && b.regs[cortexm::REG_PC] == addr) return 1;
  const int before = bridge_queryBreakpoint(b, addr);
  if (before == BP_NONE && !bridge_setBreakpoint(b, addr)) return 0;
  if (before == BP_LIFTED && !bridge_insertBreakpoint(b, addr)) return 0;
  bridge_run(b);
  b.stopReason = STOP_NONE;
  const wait_end end = wait_halted(b, nullptr);
  const bool halted = finish_wait(b, end);
  if (before == BP_NONE) bridge_clearBreakpoint(b, addr);
  if (before == BP_LIFTED) bridge_liftBreakpoint(b, addr);
  return halted && end != wait_end::error ? 1 : 0;
}

uint32_t bridge_pollState(bridge_set& b) {
  guard g(platform::process_lock());
  if (b.state == UPLEVEL_RUNNING && b.plugin != nullptr && outside_state(b) == UPLEVEL_HALTED) {
    b.state = UPLEVEL_HALTED;
    if (b.stopReason != STOP_HALT_REQUEST) b.stopReason = STOP_BREAK;
    bridge_refresh(b);
  }
  if (b.haltRequested) {
    b.haltRequested = 0;
    b.stopReason = STOP_HALT_REQUEST;
  }
  return b.state;
}

uint32_t bridge_getStopReason(bridge_set& b) { return b.stopReason; }

void bridge_runWithPoll(bridge_set& b, up_poll_fn poll) {
  if (!connected(b)) return;
  bridge_run(b);
  b.stopReason = STOP_NONE;
  error_clear();
  if (poll != nullptr) poll();
  // Without a poll function nothing but the core can end the wait; a
  // function that does nothing keeps the pause between looks.
  finish_wait(b, wait_halted(b, poll != nullptr ? poll : [] {}));
}
