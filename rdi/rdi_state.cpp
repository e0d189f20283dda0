#include "rdi/rdi_state.h"

#include <cstring>

#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/adapter/variant.h"
#include "rdi/rdi_config.h"
#include "rdi/rdi_ui.h"

rdi_state_rec rdi_state;

void rdi_load() {
  variant_select(VARIANT_RDI);
  rdi_state.configPath = rdi_configPath();
  rdi_init();
  error_clear();
}

void rdi_init() {
  rdi_state.version = 151;
  rdi_state.procVec = RDI_ProcVec{};
  rdi_state.info.pair16[0] = rdi_state.info.pair16[1] = 0;
  rdi_state.yieldFn = nullptr;
  rdi_state.yieldArg = 0;
  rdi_state.progressFn = nullptr;
  rdi_state.progress = rdi_progress{};
  rdi_setDefaults();
  rdi_loadConfig();
}

void rdi_setDefaults() {
  if (!config_loadGlobal()) error_raise(ERR_GLOBAL_CONFIG);
  rdi_state.device = nullptr;
  rdi_state.settings = adapter_setting{};
  rdi_state.resetMode = 3;
  rdi_state.settings.resetType = reset_type(3);
  rdi_state.settings.port = debug_port(2);  // not chosen
  rdi_state.settings.clock = 0;
  rdi_state.settings.ifCacheRom = 0;
  rdi_setAdapter("ZulinkEx");
}

namespace {

void trace(const char* prefix, const char* fmt, va_list ap) {
  rdi_dbgprint_fn print = rdi_state.dbgPrint;
  if (print == nullptr) return;
  // Each call gets its own copy of the argument list.
  va_list a;
  va_copy(a, ap);
  print(rdi_state.dbgArg, prefix, a);
  va_end(a);
  va_copy(a, ap);
  print(rdi_state.dbgArg, fmt, a);
  va_end(a);
}

void progress_call() {
  if (rdi_state.progressFn != nullptr) rdi_state.progressFn(&rdi_state.progress);
}

}  // namespace

void rdi_traceDebug(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  trace("Debug: ", fmt, ap);
  va_end(ap);
}

void rdi_traceError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  trace("Error: ", fmt, ap);
  va_end(ap);
}

void rdi_traceResult(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  trace(" ", fmt, ap);
  va_end(ap);
}

void rdi_progressRead(uint32_t count) {
  rdi_state.progress.bytesRead += count;
  progress_call();
}

void rdi_progressWrite(uint32_t count) {
  rdi_state.progress.bytesWritten += count;
  progress_call();
}

int rdi_yield() {
  if (rdi_state.yieldFn != nullptr) return rdi_state.yieldFn(rdi_state.yieldArg);
  rdi_ui_pumpMessages();
  return 0;
}

const uplevel* rdi_table(const void* handle) {
  if (handle == nullptr || handle != rdi_state.agent) return nullptr;
  return rdi_state.agent;
}

void rdi_state_reset() {
  if (rdi_state.device != nullptr) device_release();
  rdi_state = rdi_state_rec{};
}
