// The RDI driver's config.ini on any text: the settings it yields, written back
// through the configuration dialog's path and read again, are the same settings.
#include <string>

#include "fuzz_support.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/adapter/variant.h"
#include "rdi/rdi_config.h"
#include "rdi/rdi_state.h"

namespace {

bool same(const rdi_dialog_values& a, const rdi_dialog_values& b) {
  return a.adapter == b.adapter && a.clock == b.clock && a.port == b.port && a.device == b.device &&
         a.resetMode == b.resetMode && a.cacheValue == b.cacheValue && a.runAfter == b.runAfter;
}

rdi_dialog_values load(const std::string& path) {
  rdi_state_reset();
  errors_reset();
  rdi_state.configPath = path;
  rdi_loadConfig();
  return rdi_dialogValuesFromState();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  variant_select(VARIANT_RDI);
  FUZZ_CHECK(config_loadFrom(TARVEX_BIN_DIR "/global.xml") == 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::write_file("config.ini", data, size);
  const rdi_dialog_values first = load(path);
  rdi_applyDialogValues(first);
  const rdi_dialog_values again = load(path);
  FUZZ_CHECK(same(first, again));
  rdi_state_reset();
  return 0;
}
