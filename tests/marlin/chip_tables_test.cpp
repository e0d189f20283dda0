// The partner's device tables and their lookups.
#include <gtest/gtest.h>

#include <set>

#include "marlin/chip_tables.h"

namespace {

// A system ID word that no exclude pattern matches.
constexpr uint32_t kPlainSystemId = 0x00712800;

template <size_t N, size_t W>
std::set<uint32_t> keys(const uint32_t (&table)[N][W], size_t key) {
  std::set<uint32_t> out;
  for (const auto& row : table) out.insert(row[key]);
  return out;
}

template <size_t N, size_t W>
void expect_zero_from(const uint32_t (&table)[N][W], size_t first) {
  for (size_t r = 0; r < N; ++r)
    for (size_t w = first; w < W; ++w) EXPECT_EQ(table[r][w], 0u) << "row " << r << " word " << w;
}

}  // namespace

TEST(MarlinTables, ShapeAndKeys) {
  EXPECT_EQ(keys(RB3xDeviceTable, 5).size(), 18u) << "18 rows, no device ID twice";
  EXPECT_EQ(keys(VC7xxGeometryTable, 4).size(), 63u);
  EXPECT_EQ(keys(VC7xxExcludeTable, 2).size(), 36u);
  expect_zero_from(RB3xDeviceTable, 6);
  expect_zero_from(VC7xxGeometryTable, 5);
  expect_zero_from(VC7xxExcludeTable, 3);
  // The first nine excluded devices also have geometry; the others have none.
  const std::set<uint32_t> geometry = keys(VC7xxGeometryTable, 4);
  for (int r = 0; r < EXCLUDE_ROWS; ++r)
    EXPECT_EQ(geometry.count(VC7xxExcludeTable[r][2]), r < 9 ? 1u : 0u) << "exclude row " << r;
  // Five exact patterns, then four that ignore the low 16 bits.
  for (int p = 0; p < EXCLUDE_PATTERNS; ++p) EXPECT_EQ(ExcludePatterns[p][1], p < 5 ? 0u : 0xFFFFu) << p;
  // Sizes that fit together: data flash within the ISP space below the LDROM,
  // RAM no larger than the flash.
  for (const auto& row : RB3xDeviceTable) {
    EXPECT_LE(row[4] + row[2], ISP_LDROM_BASE);
    EXPECT_LE(row[3], row[1]);
  }
  for (const auto& row : VC7xxGeometryTable) {
    EXPECT_LE(row[3] + row[1], ISP_LDROM_BASE);
    EXPECT_LE(row[2], row[0]);
  }
}

TEST(MarlinTables, EveryRowIsFoundWithItsBasesAndSizes) {
  for (const auto& row : RB3xDeviceTable) {
    uint32_t rec[RB3X_ROW_WORDS];
    ASSERT_EQ(FindRB3xDevice(row[5], rec), rec) << std::hex << row[5];
    for (int w = 0; w < 6; ++w) EXPECT_EQ(rec[w], row[w]);
    const uint32_t filled[8] = {ISP_LDROM_BASE, 0, row[4], ISP_CONFIG_BASE, ISP_LDROM_SIZE, row[1], row[2], 8};
    for (int w = 0; w < 8; ++w) EXPECT_EQ(rec[6 + w], filled[w]) << std::hex << row[5] << " word " << 6 + w;
  }
  for (const auto& row : VC7xxGeometryTable) {
    uint32_t rec[VC7XX_ROW_WORDS];
    // Fixed: the table's own sizes.
    ASSERT_EQ(FindVC7xxDevice(kPlainSystemId, row[4], 1, 0x4000, rec), rec) << std::hex << row[4];
    const uint32_t fixed[8] = {ISP_LDROM_BASE, 0, row[3], ISP_CONFIG_BASE, ISP_LDROM_SIZE, row[0], row[1], 8};
    for (int w = 0; w < 8; ++w) EXPECT_EQ(rec[5 + w], fixed[w]) << std::hex << row[4] << " word " << 5 + w;
    // Not fixed: a row without data flash of its own carves it out of the
    // flash where configuration word 1 says (rounded down to a 512-byte page).
    ASSERT_EQ(FindVC7xxDevice(kPlainSystemId, row[4], 0, 0x4321, rec), rec);
    if (row[1] == 0) {
      EXPECT_EQ(rec[7], 0x4200u);
      EXPECT_EQ(rec[10], 0x4200u);
      EXPECT_EQ(rec[11], row[0] - 0x4200);
      ASSERT_EQ(FindVC7xxDevice(kPlainSystemId, row[4], 0, row[0], rec), rec);
      EXPECT_EQ(rec[10], row[0]) << "a start at the end: no data flash";
      EXPECT_EQ(rec[11], 0u);
    } else {
      EXPECT_EQ(rec[10], row[0]);
      EXPECT_EQ(rec[11], row[1]);
    }
  }
  uint32_t rb[RB3X_ROW_WORDS];
  uint32_t vc[VC7XX_ROW_WORDS];
  EXPECT_EQ(FindRB3xDevice(0x00C71280, rb), nullptr) << "each family has its own table";
  EXPECT_EQ(FindVC7xxDevice(kPlainSystemId, 0x00B30640, 1, 0, vc), nullptr);
  EXPECT_EQ(FindRB3xDevice(0, rb), nullptr);
}

TEST(MarlinTables, ExcludeRowsCountOnlyWithTheExcludePatterns) {
  const std::set<uint32_t> geometry = keys(VC7xxGeometryTable, 4);
  struct SystemId {
    uint32_t word;
    bool excluded;
  };
  const SystemId ids[] = {
      {kPlainSystemId, false},
      {0x10C40001, true},  {0x10C50003, true},  {0x10C50004, false},  // exact patterns
      {0x20C4ABCD, true},  {0x30C50000, true},  {0x30C5FFFF, true},
      {0x20C6ABCD, false}, {0x30C4ABCD, true}, {0x21C5ABCD, false},  // low 16 bits ignored only
  };
  for (const auto& row : VC7xxExcludeTable) {
    for (const SystemId& id : ids) {
      SCOPED_TRACE(::testing::Message() << std::hex << row[2] << " with system ID " << id.word);
      uint32_t ex[EXCLUDE_ROW_WORDS];
      const uint32_t* got = FindExcludedDevice(id.word, row[2], ex);
      EXPECT_EQ(got != nullptr, id.excluded);
      if (got != nullptr) {
        const uint32_t want[7] = {row[0], row[1], row[2], 0, ISP_CONFIG_BASE, row[0], 20};
        for (int w = 0; w < 7; ++w) EXPECT_EQ(ex[w], want[w]) << "word " << w;
      }
      // A device with geometry is refused exactly when it is excluded; one
      // without is never found.
      uint32_t vc[VC7XX_ROW_WORDS];
      const bool found = FindVC7xxDevice(id.word, row[2], 1, 0, vc) != nullptr;
      EXPECT_EQ(found, geometry.count(row[2]) == 1 && !id.excluded);
    }
  }
  // A pattern alone excludes nothing: a geometry row outside the exclude table
  // is found with any system ID.
  uint32_t vc[VC7XX_ROW_WORDS];
  for (const SystemId& id : ids) EXPECT_NE(FindVC7xxDevice(id.word, 0x00C71280, 1, 0, vc), nullptr);
  uint32_t ex[EXCLUDE_ROW_WORDS];
  EXPECT_EQ(FindExcludedDevice(0x10C40001, 0x00C71280, ex), nullptr);
}
