#include "agdi/regview.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "agdi/agdi_state.h"
#include "lowlevel/uplevel/uplevel.h"

namespace {

// Block words.
constexpr int W_XPSR = 16, W_MSP = 17, W_PSP = 18, W_SPECIAL = 19;
// Bytes of the special word.
constexpr int B_PRIMASK = 0, B_BASEPRI = 1, B_FAULTMASK = 2, B_CONTROL = 3;

constexpr uint32_t IT_MASK = 0x0600FC00, ISR_MASK = 0x1FF;

const agdi_reg_group kGroups[4] = {{0, 3, "Core"}, {0, 0, "Banked"}, {0, 0, "System"}, {0, 1, "Internal"}};

struct item_def {
  uint8_t group;
  uint16_t code;
  const char* name;
};

constexpr item_def kM3Items[] = {
    {0, 0, "R0"}, {0, 1, "R1"}, {0, 2, "R2"}, {0, 3, "R3"}, {0, 4, "R4"}, {0, 5, "R5"}, {0, 6, "R6"},
    {0, 7, "R7"}, {0, 8, "R8"}, {0, 9, "R9"}, {0, 10, "R10"}, {0, 11, "R11"}, {0, 12, "R12"},
    {0, 13, "R13 (SP)"}, {0, 14, "R14 (LR)"}, {0, 15, "R15 (PC)"}, {0, 2048, "XPSR"}, {0, 2049, "N"},
    {0, 2050, "Z"}, {0, 2051, "C"}, {0, 2052, "V"}, {0, 2053, "Q"}, {0, 2054, "T"}, {0, 2055, "IT"},
    {0, 2056, "ISR"}, {0, 2057, ""}, {1, 16, "MSP"}, {1, 17, "PSP"}, {2, 32, "BASEPRI"}, {2, 33, "PRIMASK"},
    {2, 34, "FAULTMASK"}, {2, 35, "CONTROL"}, {3, 48, "MODE"}, {3, 49, "Privilege"}, {3, 50, "Stack"},
};
constexpr int kM3Count = sizeof kM3Items / sizeof kM3Items[0];
static_assert(kM3Count == 35);

bool in_m0(uint16_t code) { return code != 2053 && code != 2055 && code != 32 && code != 34; }

template <bool M0>
agdi_reg_item* build_items() {
  static agdi_reg_item items[kM3Count];
  static bool built = false;
  if (!built) {
    int n = 0;
    for (const item_def& d : kM3Items) {
      if (M0 && !in_m0(d.code)) continue;
      agdi_reg_item& it = items[n++];
      it = {};
      it.one = 1;
      it.group = d.group;
      it.code = d.code;
      std::snprintf(it.name, sizeof it.name, "%s", d.name);
    }
    built = true;
  }
  return items;
}

void read_block(uint32_t* block) {
  std::memset(block, 0, sizeof(uint32_t) * UPLEVEL_REG_WORDS);
  if (agdi_uplevel != nullptr) agdi_uplevel->readRegBlock(block);
}

uint8_t special_byte(const uint32_t* b, int byte) { return static_cast<uint8_t>(b[W_SPECIAL] >> (8 * byte)); }

void set_special_byte(uint32_t* b, int byte, uint8_t v) {
  b[W_SPECIAL] = (b[W_SPECIAL] & ~(0xFFu << (8 * byte))) | (uint32_t(v) << (8 * byte));
}

int flag_bit(uint32_t code) { return code == REG_T ? 24 : 31 - static_cast<int>(code - REG_N); }

void store_u32(uint8_t* value, uint32_t v) {
  const uint64_t w = v;
  std::memcpy(value, &w, 8);
}

template <bool M0>
void format(uint32_t code, uint8_t* value, char* text) {
  uint32_t b[UPLEVEL_REG_WORDS];
  read_block(b);
  const uint32_t control = M0 ? (b[W_SPECIAL] >> 24) & 3 : special_byte(b, B_CONTROL);
  auto hex8 = [&](uint32_t v) { store_u32(value, v); std::sprintf(text, "0x%08X", v); };
  auto word_text = [&](const char* s, uint32_t v) { store_u32(value, v); std::sprintf(text, "%s", s); };
  if (code <= 15) return hex8(b[code]);
  switch (code) {
    case REG_MSP: return hex8(b[W_MSP]);
    case REG_PSP: return hex8(b[W_PSP]);
    case REG_XPSR: return hex8(b[W_XPSR]);
    case REG_BASEPRI: store_u32(value, special_byte(b, B_BASEPRI)); std::sprintf(text, "0x%02X", special_byte(b, B_BASEPRI)); return;
    case REG_PRIMASK: {
      const uint32_t v = M0 ? (b[W_SPECIAL] & 1) : special_byte(b, B_PRIMASK);
      store_u32(value, v);
      std::sprintf(text, "%d", static_cast<int>(v));
      return;
    }
    case REG_FAULTMASK: store_u32(value, special_byte(b, B_FAULTMASK)); std::sprintf(text, "%d", special_byte(b, B_FAULTMASK)); return;
    case REG_CONTROL: store_u32(value, control); std::sprintf(text, "0x%02X", control); return;
    case REG_MODE: {
      // ARMv6-M's exception number has 6 bits (up to 47), ARMv7-M's 9.
      const uint32_t exc = b[W_XPSR] & (M0 ? 0x3Fu : 0x1FFu);
      return word_text(exc != 0 ? "Handler" : "Thread", exc != 0);
    }
    case REG_PRIVILEGE: return word_text((control & 1) ? "Unprivileged" : "Privileged", control & 1);
    case REG_STACK: return word_text((control & 2) ? "PSP" : "MSP", (control >> 1) & 1);
    case REG_ZERO_INT: store_u32(value, 0); std::sprintf(text, "%d", 0); return;
    case REG_ZERO_REAL: {
      const double zero = 0.0;
      std::memcpy(value, &zero, 8);
      std::snprintf(text, 32, "%.8lf", zero);
      return;
    }
    case REG_IT: return hex8(b[W_XPSR] & IT_MASK);
    case REG_ISR: return hex8(b[W_XPSR] & ISR_MASK);
    default: break;
  }
  if (code >= REG_N && code <= REG_T) {
    const uint32_t v = (b[W_XPSR] >> flag_bit(code)) & 1;
    store_u32(value, v);
    std::sprintf(text, "%d", static_cast<int>(v));
    return;
  }
  std::sprintf(text, "?");
}

template <bool M0>
void write(uint32_t code, const void* value) {
  uint32_t b[UPLEVEL_REG_WORDS];
  read_block(b);
  uint32_t v = 0;
  std::memcpy(&v, value, 4);
  const uint8_t byte = static_cast<uint8_t>(v);
  if (code <= 15) b[code] = v;
  else if (code == REG_MSP) b[W_MSP] = v;
  else if (code == REG_PSP) b[W_PSP] = v;
  else if (code == REG_BASEPRI) set_special_byte(b, B_BASEPRI, byte);
  else if (code == REG_FAULTMASK) set_special_byte(b, B_FAULTMASK, byte);
  else if (code == REG_PRIMASK) {
    if (M0) b[W_SPECIAL] = (b[W_SPECIAL] & ~1u) | (byte != 0 ? 1u : 0u);
    else set_special_byte(b, B_PRIMASK, byte);
  } else if (code == REG_CONTROL) {
    if (M0) b[W_SPECIAL] = (b[W_SPECIAL] & ~(3u << 24)) | ((v & 3u) << 24);
    else set_special_byte(b, B_CONTROL, byte);
  } else if (code == REG_PC) b[15] = v;
  else if (code == REG_XPSR) b[W_XPSR] = v;
  else if (code >= REG_N && code <= REG_T) {
    const uint32_t bit = 1u << flag_bit(code);
    b[W_XPSR] = (v & 1) ? (b[W_XPSR] | bit) : (b[W_XPSR] & ~bit);
  } else if (code == REG_IT) b[W_XPSR] = (b[W_XPSR] & ~IT_MASK) | (v & IT_MASK);
  else if (code == REG_ISR) b[W_XPSR] = (b[W_XPSR] & ~ISR_MASK) | (v & ISR_MASK);
  if (agdi_uplevel != nullptr) agdi_uplevel->writeRegBlock(b);
}

void read(uint32_t code, uint32_t* value) {
  uint32_t b[UPLEVEL_REG_WORDS];
  read_block(b);
  if (code <= 15) *value = b[code];
  else if (code == REG_MSP) *value = b[W_MSP];
  else if (code == REG_PSP) *value = b[W_PSP];
  else if (code == REG_PC) *value = b[15];
  else if (code == REG_XPSR) *value = b[W_XPSR];
}

uint32_t group_count() { return 4; }
uint32_t m0_count() { return kM3Count - 4; }
uint32_t m3_count() { return kM3Count; }
const agdi_reg_group* groups() { return kGroups; }
agdi_reg_item* m0_items() { return build_items<true>(); }
agdi_reg_item* m3_items() { return build_items<false>(); }

agdi_regview g_view;

}  // namespace

const core_table core_table_m0 = {format<true>, write<true>, read, group_count, m0_count, groups, m0_items};
const core_table core_table_m3 = {format<false>, write<false>, read, group_count, m3_count, groups, m3_items};

const core_table* core_select(const char* coreName) {
  return coreName != nullptr && strcasecmp(coreName, "Cortex-M0") == 0 ? &core_table_m0 : &core_table_m3;
}

agdi_regview* regview_descriptor() {
  const core_table* t = agdi_state().coreTable;
  if (t == nullptr) t = &core_table_m3;
  g_view = {t->groupCount(), t->itemCount(), t->groups(), t->items(), regview_refresh, regview_set};
  return &g_view;
}

void regview_refresh(agdi_reg_item* item) {
  const core_table* t = agdi_state().coreTable;
  if (item == nullptr || t == nullptr) return;
  uint8_t old[8];
  std::memcpy(old, item->value, 8);
  t->format(item->code, item->value, item->text);
  if (std::memcmp(old, item->value, 8) != 0) {
    item->changed = 1;
    item->redraw = 1;
  } else if (item->changed) {
    item->changed = 0;
    item->redraw = 1;
  } else {
    item->redraw = 0;
  }
}

int regview_set(agdi_reg_item* item, const void* value) {
  const core_table* t = agdi_state().coreTable;
  if (item != nullptr && value != nullptr && t != nullptr) t->write(item->code, value);
  return 1;
}
