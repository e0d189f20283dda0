// Built without Qt: the headless prompter serves every host.
#include "agdi/ui.h"

ui_prompter* ui_makeQt() { return nullptr; }
