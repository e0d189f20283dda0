// The driver's one state record and the helpers every entry point shares.
#pragma once

#include <cstdint>

#include "agdi/agdi_abi.h"
#include "agdi/settings.h"
#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/uplevel/uplevel.h"

struct core_table;

struct agdi_state_record {
  uint32_t* curPcPtr;
  void* hostArg;
  agdi_callback hostCallback;
  agdi_host_state* hostState;
  uint32_t features;
  const debug_lowlevel* lowlevel;
  const core_table* coreTable;
  flm_list flmPaths;
  uint32_t eraseMode;
  uint32_t runAfter;
  uint32_t verifyAfter;
  driver_settings settings;
  char msgBuf[512];
};

// The one record; its defaults are applied (and the Keil variant of the
// library selected) on first use, before any entry point runs.
agdi_state_record& agdi_state();

// The bound debug access table, null while no connection is open.
extern const uplevel* agdi_uplevel;

// The record back to its defaults and no connection bound; agdi_reset()
// resets the other modules as well.
void agdi_state_reset();
