#include "agdi/download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "agdi/agdi_state.h"
#include "agdi/flm_runner.h"
#include "agdi/host.h"
#include "agdi/settings.h"
#include "agdi/ui.h"
#include "lowlevel/errors.h"
#include "lowlevel/bridges/uplevel_bridge.h"
#include "lowlevel/uplevel/uplevel_cmx.h"
#include "platform/clock.h"

namespace {

// The "tickets" handshake: set while the progress window is up.
class ManualResetEvent {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(m_);
    set_ = true;
    cv_.notify_all();
  }
  void reset() {
    std::lock_guard<std::mutex> lock(m_);
    set_ = false;
  }
  bool isSet() {
    std::lock_guard<std::mutex> lock(m_);
    return set_;
  }
  bool wait(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

char g_speed[64];
std::string g_unusable;  // written by the worker, read after it ended
ManualResetEvent* g_tickets = nullptr;
progress_window* g_window = nullptr;
uint32_t g_total = 0, g_pos = 0;

void p_begin(uint32_t total, const char* title) {
  // A window that never comes up must not hang the download: it runs on unseen.
  g_tickets->wait(DOWNLOAD_WINDOW_WAIT_MS);
  g_total = total;
  g_pos = 0;
  if (!g_tickets->isSet()) return;
  g_window->post(PROGRESS_SHOW, total, nullptr);
  const std::string caption = std::string(title) + ": ";
  g_window->post(PROGRESS_TITLE, 0, caption.c_str());
}

void p_step(uint32_t count) {
  if (!g_tickets->isSet()) return;
  g_pos = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(g_pos) + count, g_total));
  g_window->post(PROGRESS_POS, g_pos, nullptr);
}

void p_failed() {
  if (g_tickets->isSet()) g_window->post(PROGRESS_FAILED, 0, nullptr);
}

void p_done() { g_window->postClose(); }

const flash_progress kProgress = {p_begin, p_done, p_failed, p_step};

void wait_window() { g_tickets->wait(DOWNLOAD_WINDOW_WAIT_MS); }

struct covered {
  uint32_t start, len;
};

bool overlap(const agdi_chunk& c, const FlashDevice& d, covered* out) {
  const uint64_t s = std::max<uint64_t>(c.addr, d.DevAdr);
  const uint64_t e = std::min<uint64_t>(uint64_t(c.addr) + c.size, uint64_t(d.DevAdr) + d.szDev);
  if (s >= e) return false;
  *out = {static_cast<uint32_t>(s), static_cast<uint32_t>(e - s)};
  return true;
}

// An entry whose file the runner cannot use fails the pass; the error names it.
void note_unusable(const char* path) { g_unusable = std::string(flm_unusableReason(path)) + ": " + path; }

int read_descriptor(const char* path, FlashDevice* d) {
  if (flm_readDescriptor(path, d)) return 1;
  note_unusable(path);
  return 0;
}

void prepare_runner(const char* path) {
  agdi_state_record& st = agdi_state();
  flm_context& r = flm_runner();
  r.up = agdi_uplevel;
  r.lowlevel = st.lowlevel;
  r.device = st.settings.device;
  r.flmPath = path;
}

int load_algorithm(const char* path) {
  prepare_runner(path);
  return flm_load();
}

// The runner needs a bound connection: its low level, or for a connection
// without one (the partner bridge) its debug-access table.
bool can_run_algorithms() { return agdi_uplevel != nullptr; }

agdi_chunk* next_chunk(agdi_chunk* prev) {
  if (prev != nullptr) prev->size = 0;
  return host_getChunk(prev);
}

int erase_pass() {
  agdi_state_record& st = agdi_state();
  agdi_chunk* chunk = host_getChunk(nullptr);
  if (chunk == nullptr) {
    wait_window();
    p_done();
    return 0;
  }
  uint32_t mode = st.eraseMode;
  if (chunk->size == 0) mode = 1;
  if (mode == 0) {
    wait_window();
    p_done();
    return 1;
  }
  p_begin(chunk->total, "Flash Erase");
  const int count = flm_count(st.flmPaths);
  int result = 0;
  if (count == 0 || (mode != 1 && mode != 2) || !can_run_algorithms()) {
    if (!can_run_algorithms()) error_raise(ERR_NO_ALGORITHM_PORT);
  } else if (mode == 1) {
    result = 1;
    for (int i = 0; i < count && result; ++i) {
      // A file the runner cannot use is refused before the target is touched.
      FlashDevice d;
      result = read_descriptor(st.flmPaths[i], &d) && load_algorithm(st.flmPaths[i]) && flm_eraseChip(&kProgress);
    }
  } else {
    result = 1;
    for (; chunk != nullptr && chunk->size != 0 && result; chunk = next_chunk(chunk)) {
      for (int i = 0; i < count && result; ++i) {
        FlashDevice d;
        covered ov;
        if (!read_descriptor(st.flmPaths[i], &d)) {
          result = 0;
          break;
        }
        if (!overlap(*chunk, d, &ov)) continue;
        // An algorithm that does not load leaves flash unerased: the pass fails.
        result = load_algorithm(st.flmPaths[i]) && flm_eraseRange(ov.start, ov.len, &kProgress);
        if (ov.start == chunk->addr && ov.len == chunk->size) break;
      }
    }
  }
  p_done();
  return result;
}

// Program (or verify) every chunk through the algorithms that cover it.
int write_pass(bool verify) {
  agdi_state_record& st = agdi_state();
  agdi_chunk* chunk = host_getChunk(nullptr);
  if (chunk == nullptr || !can_run_algorithms()) {
    if (chunk != nullptr) error_raise(ERR_NO_ALGORITHM_PORT);
    wait_window();
    p_done();
    return 0;
  }
  const uint32_t total = chunk->total;
  p_begin(total, verify ? "Flash Verify" : "Flash Loading");
  const uint32_t started = platform::tick_ms();
  const int count = flm_count(st.flmPaths);
  int result = count > 0 ? 1 : 0;
  for (; result && chunk != nullptr && chunk->size != 0; chunk = next_chunk(chunk)) {
    // Bytes of the chunk not yet written: every one must find an algorithm.
    agdi_chunk rest = *chunk;
    for (int i = 0; i < count && rest.size != 0 && result; ++i) {
      FlashDevice d;
      covered ov;
      if (!read_descriptor(st.flmPaths[i], &d)) {
        result = 0;
        break;
      }
      if (!overlap(rest, d, &ov)) continue;
      const uint8_t* data = chunk->data + (ov.start - chunk->addr);
      result = load_algorithm(st.flmPaths[i]) &&
               (verify ? flm_verify(ov.start, data, ov.len, &kProgress) : flm_program(ov.start, data, ov.len, &kProgress));
      if (!result) break;
      if (ov.start == rest.addr) {
        rest.addr += ov.len;
        rest.size -= ov.len;
      } else if (uint64_t(ov.start) + ov.len == uint64_t(rest.addr) + rest.size) {
        rest.size -= ov.len;
      }
    }
    if (rest.size != 0) result = 0;  // a part of the image no algorithm covers
  }
  const uint32_t elapsed = platform::tick_ms() - started;
  if (!verify && result && elapsed > 0)
    std::snprintf(g_speed, sizeof g_speed, " %.2f KByte/s", static_cast<double>(total) / elapsed);
  p_done();
  return result;
}

// The host's execution breakpoints that are in the target, lifted for the
// algorithm's runs: a breakpoint patched into flash would otherwise be restored
// over the new image later, and its instruction would be the old one's.
std::vector<uint32_t> lift_breakpoints() {
  std::vector<uint32_t> lifted;
  const agdi_state_record& st = agdi_state();
  const uplevel* up = agdi_uplevel;
  if (up == nullptr || up->queryBreakpoint == nullptr || up->liftBreakpoint == nullptr || st.hostState == nullptr)
    return lifted;
  for (agdi_bp* n = st.hostState->bpFirst; n != nullptr; n = n->next) {
    if ((n->flags & 0xF) == 0 && up->queryBreakpoint(n->addr) == BP_INSERTED &&
        std::find(lifted.begin(), lifted.end(), n->addr) == lifted.end()) {
      up->liftBreakpoint(n->addr);
      lifted.push_back(n->addr);
    }
    if (n == st.hostState->bpLast) break;
  }
  return lifted;
}

// Puts them back once the flash holds the new image.
void insert_breakpoints(const std::vector<uint32_t>& lifted) {
  const uplevel* up = agdi_uplevel;
  if (up == nullptr || up->insertBreakpoint == nullptr) return;
  for (uint32_t addr : lifted) up->insertBreakpoint(addr);
}

}  // namespace

const char* download_speedText() { return g_speed; }

std::string download_unusableText() { return g_unusable; }

void download_reset() {
  g_speed[0] = '\0';
  g_unusable.clear();
}

int download_run(uint32_t op) {
  g_speed[0] = '\0';
  g_unusable.clear();
  std::atomic<uint32_t> status{0};
  ManualResetEvent tickets;
  agdi_state_record& st = agdi_state();
  std::unique_ptr<progress_window> window(ui().createProgress(st.hostState != nullptr ? st.hostState->mainWindow : nullptr));
  g_tickets = &tickets;
  g_window = window.get();
  g_total = g_pos = 0;
  const std::vector<uint32_t> lifted = lift_breakpoints();
  std::thread worker;
  try {
    worker = std::thread([op, &status] {
      int r = 0;
      if (agdi_state().hostCallback == nullptr) {
        wait_window();
        p_done();
      } else if (op == DL_ERASE) {
        r = erase_pass();
      } else if (op == DL_PROGRAM || op == DL_VERIFY) {
        r = write_pass(op == DL_VERIFY);
      } else {
        wait_window();
        p_done();
      }
      status = static_cast<uint32_t>(r) | 0x80;
    });
  } catch (const std::system_error&) {
    g_tickets = nullptr;
    g_window = nullptr;
    insert_breakpoints(lifted);
    return 0;
  }
  window->runModal([&] { tickets.set(); }, [&] { tickets.reset(); });
  worker.join();
  g_tickets = nullptr;
  g_window = nullptr;
  // The algorithm wrote RAM and registers behind the debug access's caches.
  if (agdi_uplevel == &uplevel_cmx) {
    uplevel_cmx_freeCache();
    uplevel_cmx_refresh();
  } else if (agdi_uplevel == &uplevel_bridge) {
    uplevel_bridge_freeCache();
  }
  insert_breakpoints(lifted);
  return static_cast<int>(status.load() & 1);
}
