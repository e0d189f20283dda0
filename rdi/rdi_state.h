// The RDI driver's one process-wide state record, its start-up, the trace
// channel to the host, progress reporting and the yield function used while
// the target runs.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

#include "lowlevel/uplevel/adapter_setting.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/uplevel/uplevel.h"
#include "rdi/rdi_abi.h"
#include "rdi/rdi_config.h"

// Values the host stores through RDI_Info and reads back.
struct rdi_info_values {
  ARMword pair16[2] = {0, 0};     // code 16
  ARMword value24 = 0;            // code 24
  ARMword value25 = 0;            // code 25
  const void* registered = nullptr;  // codes 26 and 27
  ARMword value385 = 0;           // 385 set / 386 get
  ARMword value387 = 8;           // 387 set / 388 get
  ARMword value415 = 0;           // stored, never given back
  ARMword value417 = 0;
  ARMword value304 = 2;           // 0x304 get / 0x305 set
};

struct rdi_state_rec {
  adapter_setting settings{};
  device_info* device = nullptr;
  int resetMode = 3;  // 0..3; 3 = the device's own kind
  int postRun = 1;
  std::string configPath;
  int version = 151;
  RDI_ProcVec procVec{};
  rdi_yield_fn yieldFn = nullptr;
  intptr_t yieldArg = 0;
  rdi_progress_fn progressFn = nullptr;
  rdi_progress progress{};
  rdi_dbgprint_fn dbgPrint = nullptr;
  void* dbgArg = nullptr;
  int firstPcWrite = 1;
  uint32_t savedMsp = 0;
  uint32_t savedPsp = 0;
  rdi_info_values info{};
  const uplevel* agent = nullptr;  // the table of the last successful RDI_OpenAgent
  // An agent is open: its connection uses `device` and `settings` until
  // RDI_CloseAgent, so the dialog's values wait in `pending` (already in
  // config.ini) and are applied when it closes or at the next RDI_OpenAgent.
  int sessionOpen = 0;
  std::optional<rdi_dialog_values> pending;
};

extern rdi_state_rec rdi_state;

// Everything done when the library is loaded, after install_dir is set:
// the RDI variant of the library, rdi_init, and last_error cleared.
void rdi_load();

// version, vector, callbacks and totals to their start values, then the
// default settings and config.ini.
void rdi_init();

// global.xml, and the settings without a config.ini.
void rdi_setDefaults();

// Trace lines to the host's debug-print function (nothing without one).
void rdi_traceDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rdi_traceError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rdi_traceResult(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Adds to the read or write total and calls the host's progress function.
void rdi_progressRead(uint32_t count);
void rdi_progressWrite(uint32_t count);

// The host's yield function when it gave one, else the window messages of
// the calling thread are dispatched; 0 then.
int rdi_yield();

// Fills the procedure vector (rdi_procs.cpp).
void rdi_fillProcVec(RDI_ProcVec* vec);

// The debug-access table behind a handle the host passed: the table of the
// last successful RDI_OpenAgent, or null for a null or unknown handle.
const uplevel* rdi_table(const void* handle);

// Back to the state before loading (tests link the driver's code directly).
void rdi_state_reset();
