// Register views for the host: the item tables of Cortex-M0 and Cortex-M3
// cores, their format/write/read rules over the debug access register block,
// and the register entry points' bodies.
#pragma once

#include <cstdint>

#include "agdi/agdi_abi.h"

using core_format_fn = void (*)(uint32_t code, uint8_t* value, char* text);
using core_write_fn = void (*)(uint32_t code, const void* value);
using core_read_fn = void (*)(uint32_t code, uint32_t* value);
using core_groupCount_fn = uint32_t (*)();
using core_itemCount_fn = uint32_t (*)();
using core_groups_fn = const agdi_reg_group* (*)();
using core_items_fn = agdi_reg_item* (*)();

struct core_table {
  core_format_fn format;
  core_write_fn write;
  core_read_fn read;
  core_groupCount_fn groupCount;
  core_itemCount_fn itemCount;
  core_groups_fn groups;
  core_items_fn items;
};

extern const core_table core_table_m0;
extern const core_table core_table_m3;

// "Cortex-M0" (any case) selects the M0 table, any other name the M3 table.
const core_table* core_select(const char* coreName);

// The descriptor of the chosen table (coreTable of the state record).
agdi_regview* regview_descriptor();

void regview_refresh(agdi_reg_item* item);
int regview_set(agdi_reg_item* item, const void* value);

// Register codes.
enum : uint32_t {
  REG_MSP = 16, REG_PSP = 17, REG_BASEPRI = 32, REG_PRIMASK = 33, REG_FAULTMASK = 34, REG_CONTROL = 35,
  REG_MODE = 48, REG_PRIVILEGE = 49, REG_STACK = 50, REG_ZERO_INT = 51, REG_ZERO_REAL = 52,
  REG_PC = 1280, REG_XPSR = 2048, REG_N = 2049, REG_T = 2054, REG_IT = 2055, REG_ISR = 2056, REG_EMPTY = 2057,
};
