#include "agdi/host.h"

#include "agdi/agdi_state.h"
#include "lowlevel/errors.h"

namespace {

void* call(uint32_t code, void* arg) {
  agdi_callback cb = agdi_state().hostCallback;
  return cb != nullptr ? cb(code, arg) : nullptr;
}

}  // namespace

void host_exit() {
  static char exitCommand[] = "EXIT";
  call(AG_CB_EXECCMD, exitCommand);
}

void host_print(const char* text) {
  agdi_state_record& s = agdi_state();
  if (s.hostCallback == nullptr || s.hostState == nullptr || s.hostState->print == nullptr) return;
  s.hostState->print(text);
}

void host_forceUpdate() { call(AG_CB_FORCEUPDATE, nullptr); }

agdi_chunk* host_getChunk(agdi_chunk* previous) {
  return static_cast<agdi_chunk*>(call(AG_CB_GETFLASHCHUNK, previous));
}

void host_initRegView(agdi_regview* view) { call(AG_CB_INITREGVIEW, view); }

uint32_t host_tail() {
  if (last_error == 0) return 0;
  host_exit();
  return 1;
}
