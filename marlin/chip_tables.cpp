#include "marlin/chip_tables.h"

#include <cstring>

namespace {

// The chip models known to this plug-in. Each table is searched from its first
// row; no device ID occurs twice.
constexpr uint32_t RB3xDeviceTable[][RB3X_ROW_WORDS] = {
    {0x00300001, 0x8000, 0x1000, 0x1000, 0x1F000, 0x00A13001},
    {0x00300002, 0x10000, 0x1000, 0x2000, 0x1F000, 0x00A13002},
    {0x00300003, 0x20000, 0x1000, 0x4000, 0x1F000, 0x00A13003},
    {0x00306400, 0x10000, 0x1000, 0x2000, 0xF000, 0x00B30640},
};

constexpr uint32_t VC7xxGeometryTable[][VC7XX_ROW_WORDS] = {
    {0x20000, 0, 0x4000, 0x1F000, 0x00B17001},
    {0x10000, 0x1000, 0x2000, 0x1F000, 0x00B17002},
    {0x8000, 0x1000, 0x1000, 0x1F000, 0x00B17003},
    {0x20000, 0x1000, 0x4000, 0x1F000, 0x00C71280},
};

constexpr uint32_t VC7xxExcludeTable[][EXCLUDE_ROW_WORDS] = {
    {0x20000, 0x4000, 0x00B17001},
    {0x4000, 0x1000, 0x00B17F01},
};

constexpr uint32_t ExcludePatterns[][2] = {
    {0x10017001, 0}, {0x10017002, 0}, {0x10017003, 0}, {0x10017004, 0}, {0x10017005, 0},
    {0x20170000, 0xFFFF}, {0x20180000, 0xFFFF}, {0x20190000, 0xFFFF}, {0x201A0000, 0xFFFF},
};

}  // namespace

const uint32_t* FindRB3xDevice(uint32_t id, uint32_t out[RB3X_ROW_WORDS]) {
  for (const auto& row : RB3xDeviceTable) {
    if (row[5] != id) continue;
    std::memcpy(out, row, sizeof row);
    out[6] = ISP_LDROM_BASE;
    out[7] = 0;
    out[8] = row[4];
    out[9] = ISP_CONFIG_BASE;
    out[10] = ISP_LDROM_SIZE;
    out[11] = row[1];
    out[12] = row[2];
    out[13] = 8;
    return out;
  }
  return nullptr;
}

const uint32_t* FindExcludedDevice(uint32_t systemId, uint32_t id, uint32_t out[EXCLUDE_ROW_WORDS]) {
  for (const auto& row : VC7xxExcludeTable) {
    if (row[2] != id) continue;
    std::memcpy(out, row, sizeof row);
    for (const auto& p : ExcludePatterns) {
      if ((systemId & ~p[1]) != p[0]) continue;
      out[3] = 0;
      out[4] = ISP_CONFIG_BASE;
      out[5] = row[0];
      out[6] = 20;
      return out;
    }
    return nullptr;
  }
  return nullptr;
}

const uint32_t* FindVC7xxDevice(uint32_t systemId, uint32_t id, uint8_t fixed, uint32_t config,
                                uint32_t out[VC7XX_ROW_WORDS]) {
  uint32_t scratch[EXCLUDE_ROW_WORDS];
  if (FindExcludedDevice(systemId, id, scratch) != nullptr) return nullptr;
  for (const auto& row : VC7xxGeometryTable) {
    if (row[4] != id) continue;
    std::memcpy(out, row, sizeof row);
    out[5] = ISP_LDROM_BASE;
    out[9] = ISP_LDROM_SIZE;
    out[6] = 0;
    out[8] = ISP_CONFIG_BASE;
    out[12] = 8;
    if (row[1] != 0 || (fixed & 1) != 0) {
      out[10] = row[0];
      out[7] = row[3];
      out[11] = row[1];
    } else {
      const uint32_t start = config & 0xFFE00;
      out[7] = start;
      if (row[0] <= start) {
        out[10] = row[0];
        out[11] = 0;
      } else {
        out[10] = start;
        out[11] = row[0] - start;
      }
    }
    return out;
  }
  return nullptr;
}
