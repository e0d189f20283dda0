// The twelve WinRDI entry points of the driver library, and what happens
// when the library is loaded.
#include "lowlevel/errors.h"
#include "platform/paths.h"
#include "rdi/rdi_abi.h"
#include "rdi/rdi_config.h"
#include "rdi/rdi_state.h"

#define WINRDI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The load-time work: the library's folder, the state record and its
// settings. It runs once, at the first entry-point call, because the C++
// initialisers of the library's other objects run after any load-time
// constructor of this object and would undo it. Unloading does nothing of
// the driver's own: a connection ends only through RDI_CloseAgent.
void attach() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  platform::init_install_dir_from_module(reinterpret_cast<const void*>(&attach));
  rdi_load();
}

}  // namespace

WINRDI_EXPORT int WINRDI_STDCALL WinRDI_Config(RDI_ConfigPointer, void* hwnd) {
  attach();
  return rdi_configDialog(hwnd);
}

WINRDI_EXPORT int WINRDI_STDCALL WinRDI_Download(const void*, const void*) {
  attach();
  return 0;
}

WINRDI_EXPORT const char* WinRDI_Get_DLL_Description() {
  attach();
  return "Tarvex RDI For IAR";
}

WINRDI_EXPORT RDI_ProcVec* WinRDI_GetRDIProcVec() {
  attach();
  if (rdi_state.procVec.rditypeName[0] == '\0') rdi_fillProcVec(&rdi_state.procVec);
  return &rdi_state.procVec;
}

WINRDI_EXPORT int WinRDI_GetVersion() {
  attach();
  return rdi_state.version;
}

WINRDI_EXPORT int WINRDI_STDCALL WinRDI_Info(RDI_ConfigPointer, unsigned code, void* p1, void* p2) {
  attach();
  auto* w1 = static_cast<uint32_t*>(p1);
  auto* w2 = static_cast<uint32_t*>(p2);
  switch (code) {
    case 4096:
      if (w1 == nullptr) return RDIError_Error;
      return ((*w1 & 1) || (!(*w1 & 2) && (*w1 & 4))) ? RDIError_IncompatibleRDILevels : 0;
    case 4097:
      if (w1 == nullptr || w2 == nullptr) return RDIError_Error;
      *w1 = 127;
      *w2 = 65;
      return 0;
    case 4098: return RDIError_UnimplementedMessage;
    default: return 0;
  }
}

WINRDI_EXPORT int WINRDI_STDCALL WinRDI_Initialise(const void*, const void*) {
  attach();
  rdi_state.yieldFn = nullptr;
  rdi_state.yieldArg = 0;
  return 1;
}

WINRDI_EXPORT rdi_yield_fn WINRDI_STDCALL WinRDI_Register_Yield_Callback(rdi_yield_fn fn, intptr_t arg) {
  attach();
  rdi_state.yieldFn = fn;
  rdi_state.yieldArg = arg;
  return fn;
}

WINRDI_EXPORT rdi_progress_fn WINRDI_STDCALL WinRDI_SetProgressFunc(rdi_progress_fn fn, uint32_t arg) {
  attach();
  rdi_state.progressFn = fn;
  rdi_state.progress.arg = arg;
  return fn;
}

WINRDI_EXPORT int WINRDI_STDCALL WinRDI_SetVersion(int version) {
  attach();
  if (version >= 150 && version <= 199) rdi_state.version = version;
  return version;
}

WINRDI_EXPORT int WinRDI_Valid_RDI_DLL() {
  attach();
  return 1;
}

WINRDI_EXPORT int WinRDI_ZeroProgressValues() {
  attach();
  rdi_state.progress.bytesRead = 0;
  rdi_state.progress.bytesWritten = 0;
  return 0;
}
