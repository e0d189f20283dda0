// Run control of the generic debug access: step, run, halt, the run-and-wait
// operations and the state poll. The waits hold the process-wide lock only
// while they look at the core, so that another thread can halt the core or
// read memory while it runs.
#include "lowlevel/cortexm_regs.h"
#include "lowlevel/errors.h"
#include "lowlevel/uplevel/uplevel_cmx.h"
#include "lowlevel/uplevel/uplevel_cmx_state.h"
#include "platform/clock.h"

namespace {

// Pause between two looks at a running core.
constexpr uint32_t kPollPauseMs = 1;

uint32_t cached_pc() { return g_cmx.state == UPLEVEL_HALTED ? g_cmx.regs[cortexm::REG_PC] : 0; }

// A breakpoint inserted at the PC of the halted core is stepped over: taken
// out, one instruction, set again. Lifted ones stay lifted.
bool step_over_breakpoint() {
  if (g_cmx.state != UPLEVEL_HALTED) return false;
  const uint32_t pc = cached_pc();
  if (cmx_queryBreakpoint(pc) != BP_INSERTED) return false;
  cmx_clearBreakpoint(pc);
  g_cmx.lowlevel->step();
  cmx_setBreakpoint(pc);
  return true;
}

enum class wait_end { halted, error, elsewhere };

// Waits for the running core to halt. Ends on a halt, on an error recorded
// in last_error, or when another thread (or the poll function) halted or
// disconnected meanwhile. With a poll function: the runWithPoll loop.
wait_end wait_halted(up_poll_fn poll) {
  for (;;) {
    {
      cmx_guard guard(cmx_lock());
      if (g_cmx.state != UPLEVEL_RUNNING) return wait_end::elsewhere;
      if (g_cmx.lowlevel->isHalted()) return wait_end::halted;
      if (poll == nullptr && last_error != 0) return wait_end::error;
    }
    platform::sleep_ms(kPollPauseMs);
    if (poll != nullptr) {
      if (last_error != 0) {
        cmx_guard guard(cmx_lock());
        if (cmx_connected()) g_cmx.lowlevel->clearSticky();
        return wait_end::error;
      }
      poll();
    }
  }
}

// After a wait: the core halted, stopped by the loop, or left to whoever
// ended the wait. True when the core is halted at the end.
bool finish_wait(wait_end end) {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected()) return false;
  if (end == wait_end::error) {
    // An error ended the wait: stop the core, and report it halted only
    // when it really is.
    g_cmx.lowlevel->halt();
    if (!g_cmx.lowlevel->isHalted()) return false;
  }
  g_cmx.state = UPLEVEL_HALTED;
  uplevel_cmx_refresh();
  g_cmx.stopReason = STOP_BREAK;
  return true;
}

// Starts the halted or running core; a run also ends a pending halt request.
void start_run() {
  step_over_breakpoint();
  g_cmx.lowlevel->run();
  g_cmx.state = UPLEVEL_RUNNING;
  g_cmx.haltRequested = 0;  // a halt asked for before this run is no reason for its stop
}

void no_poll() {}

}  // namespace

void cmx_step() {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected() || g_cmx.state != UPLEVEL_HALTED) return;
  if (!step_over_breakpoint()) g_cmx.lowlevel->step();
  uplevel_cmx_refresh();
  g_cmx.stopReason = STOP_STEP;
}

uint32_t cmx_run() {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected()) return UPLEVEL_DISCONNECTED;
  start_run();
  return 1;
}

void cmx_halt() {
  cmx_guard guard(cmx_lock());
  if (!cmx_connected()) return;
  g_cmx.lowlevel->halt();
  g_cmx.state = UPLEVEL_HALTED;
  uplevel_cmx_refresh();
  g_cmx.stopReason = STOP_HALT_REQUEST;
  g_cmx.haltRequested = 1;
}

void cmx_runUntilHalted() {
  {
    cmx_guard guard(cmx_lock());
    if (!cmx_connected()) return;
    start_run();
    g_cmx.stopReason = STOP_NONE;
  }
  finish_wait(wait_halted(nullptr));
}

void cmx_runWithPoll(up_poll_fn poll) {
  {
    cmx_guard guard(cmx_lock());
    if (!cmx_connected()) return;
    start_run();
    g_cmx.stopReason = STOP_NONE;
  }
  if (poll == nullptr) poll = no_poll;
  error_clear();
  poll();
  finish_wait(wait_halted(poll));
}

int cmx_runToAddress(uint32_t addr) {
  int placed = BP_INSERTED;
  {
    cmx_guard guard(cmx_lock());
    if (!cmx_connected()) return 0;
    if (g_cmx.state == UPLEVEL_HALTED && cached_pc() == addr) return 1;
    placed = cmx_queryBreakpoint(addr);
    if (placed == BP_NONE && !cmx_setBreakpoint(addr)) return 0;
    if (placed == BP_LIFTED && !cmx_insertBreakpoint(addr)) return 0;
    start_run();
    g_cmx.stopReason = STOP_NONE;
  }
  const wait_end end = wait_halted(nullptr);
  const bool halted = finish_wait(end);
  cmx_guard guard(cmx_lock());
  if (placed == BP_NONE) cmx_clearBreakpoint(addr);
  if (placed == BP_LIFTED) cmx_liftBreakpoint(addr);
  return halted && end != wait_end::error ? 1 : 0;
}

uint32_t cmx_pollState() {
  cmx_guard guard(cmx_lock());
  if (g_cmx.state == UPLEVEL_RUNNING && g_cmx.lowlevel != nullptr && g_cmx.lowlevel->isHalted()) {
    g_cmx.state = UPLEVEL_HALTED;
    // Halt requests are cleared when a run starts, so a set flag belongs to this run.
    g_cmx.stopReason = g_cmx.haltRequested ? STOP_HALT_REQUEST : STOP_BREAK;
    uplevel_cmx_refresh();
  }
  if (g_cmx.haltRequested) {
    g_cmx.haltRequested = 0;
    g_cmx.stopReason = STOP_HALT_REQUEST;
  }
  return g_cmx.state;
}

uint32_t cmx_getStopReason() {
  cmx_guard guard(cmx_lock());
  return g_cmx.stopReason;
}
