#include "agdi/agdi_reset.h"

#include "agdi/agdi_state.h"
#include "agdi/download.h"
#include "agdi/project.h"
#include "agdi/settings.h"

void agdi_reset() {
  project_reset();
  download_reset();
  settings_setModuleFolder(nullptr);
  agdi_state_reset();
}
