// Flash geometry of the partner's chips by flash device ID, and the lookups
// over those tables.
#pragma once

#include <cstdint>

inline constexpr uint32_t ISP_LDROM_BASE = 0x100000;
inline constexpr uint32_t ISP_LDROM_SIZE = 4096;
inline constexpr uint32_t ISP_CONFIG_BASE = 0x300000;

// Rows: code, APROM size, data-flash size, RAM size, data-flash base, device ID, then 8 filled words.
inline constexpr int RB3X_ROW_WORDS = 14;
// Rows: flash size, fixed data-flash size, RAM size, data-flash base, device ID, then 8 filled words.
inline constexpr int VC7XX_ROW_WORDS = 13;
// Rows: flash size, RAM size, device ID, then 4 filled words.
inline constexpr int EXCLUDE_ROW_WORDS = 7;

inline constexpr int RB3X_ROWS = 18;
inline constexpr int VC7XX_ROWS = 63;
inline constexpr int EXCLUDE_ROWS = 36;
inline constexpr int EXCLUDE_PATTERNS = 9;

// The constant device tables (words past the ones given are zero) and the
// system ID patterns {pattern, ignored bits} of the excluded devices.
extern const uint32_t RB3xDeviceTable[RB3X_ROWS][RB3X_ROW_WORDS];
extern const uint32_t VC7xxGeometryTable[VC7XX_ROWS][VC7XX_ROW_WORDS];
extern const uint32_t VC7xxExcludeTable[EXCLUDE_ROWS][EXCLUDE_ROW_WORDS];
extern const uint32_t ExcludePatterns[EXCLUDE_PATTERNS][2];

const uint32_t* FindRB3xDevice(uint32_t id, uint32_t out[RB3X_ROW_WORDS]);
const uint32_t* FindExcludedDevice(uint32_t systemId, uint32_t id, uint32_t out[EXCLUDE_ROW_WORDS]);
const uint32_t* FindVC7xxDevice(uint32_t systemId, uint32_t id, uint8_t fixed, uint32_t config,
                                uint32_t out[VC7XX_ROW_WORDS]);
