#include "agdi/agdi_state.h"

#include <cstring>

#include "agdi/flm_runner.h"
#include "lowlevel/adapter/variant.h"
#include "platform/paths.h"

const uplevel* agdi_uplevel = nullptr;

namespace {

agdi_state_record g_state;
bool g_ready = false;

void apply_defaults() {
  g_ready = true;
  // The Keil variant is in force before the defaults read its adapter table.
  variant_select(VARIANT_KEIL);
  platform::init_install_dir_from_module(reinterpret_cast<const void*>(&apply_defaults));
  std::memset(&g_state, 0, sizeof g_state);
  g_state.eraseMode = 2;
  g_state.runAfter = 1;
  g_state.verifyAfter = 0;
  settings_defaults(&g_state.settings);
  flm_runner_reset();
}

}  // namespace

// The host's first call (on its one thread) applies the defaults; the
// download worker only ever comes later.
agdi_state_record& agdi_state() {
  if (!g_ready) apply_defaults();
  return g_state;
}

void agdi_state_reset() {
  agdi_uplevel = nullptr;
  apply_defaults();
}
