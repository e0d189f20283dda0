// The driver's one state record and the helpers every entry point shares.
#pragma once

#include <cstdint>

#include "agdi/agdi_abi.h"
#include "lowlevel/adapter_setting.h"
#include "lowlevel/debug_lowlevel.h"
#include "lowlevel/uplevel.h"

struct device_info;
struct core_table;

inline constexpr int FLM_MAX = 10;
inline constexpr int FLM_PATH_SIZE = 500;
using flm_list = char[FLM_MAX][FLM_PATH_SIZE];

// Port value of a setting not yet resolved; reset kind "as the device says".
inline constexpr int32_t PORT_UNCHOSEN = 2;
inline constexpr int32_t RESET_FROM_DEVICE = 3;

struct driver_settings {
  device_info* device;
  adapter_setting adapter;
  uint32_t conOpt;
};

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

// Back to the state at load. For tests.
void agdi_reset();
