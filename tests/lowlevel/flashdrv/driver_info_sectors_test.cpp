// Sector numbers to addresses and sizes over a driver's run list.
#include <gtest/gtest.h>

#include <vector>

#include "lowlevel/flashdrv/driver_info_sectors.h"

namespace {

FlashDevice device(uint32_t base, uint32_t total, std::vector<FlashSector> runs) {
  FlashDevice d{};
  d.baseAddr = base;
  d.totalSize = total;
  for (uint32_t i = 0; i < FLASH_MAX_SECTORS; ++i)
    d.sectors[i] = i < runs.size() ? runs[i] : FlashSector{FLASH_SECTOR_END, FLASH_SECTOR_END};
  return d;
}

TEST(DriverInfoSectors, GeometryOfRuns) {
  struct Case {
    const char* name;
    FlashDevice dev;
    uint32_t count, lastSize, maxSize;
    std::vector<std::pair<uint32_t, uint32_t>> addrOf;  // {sector, address}
    std::vector<std::pair<uint32_t, uint32_t>> sizeOf;  // {sector, size}
  };
  const Case cases[] = {
      {"96 x 1 KB", device(0, 0x18000, {{1024, 0}}), 96, 1024, 1024,
       {{0, 0}, {1, 0x400}, {95, 0x17C00}, {96, 0x18000}, {97, 0x18000}}, {{0, 1024}, {200, 1024}}},
      {"4 KB runs then 16 KB", device(0x08000000, 0x20000, {{0x1000, 0}, {0x4000, 0x10000}}), 20, 0x4000, 0x4000,
       {{15, 0x0800F000}, {16, 0x08010000}, {19, 0x0801C000}, {20, 0x08020000}}, {{15, 0x1000}, {16, 0x4000}, {25, 0x4000}}},
      {"no runs", device(0x100, 0x1000, {}), 0, 0, 0, {{0, 0x1100}}, {{0, 0}}},
      {"a run of size 0 ends the list", device(0, 0x1000, {{0x400, 0}, {0, 0x800}}), 2, 0x400, 0x400,
       {{2, 0x1000}}, {{1, 0x400}}},
      {"descending runs end the list", device(0, 0x1000, {{0x400, 0x800}, {0x400, 0}}), 0, 0, 0, {{0, 0x1000}}, {}},
      {"1024 x 1 KB", device(0, 0x100000, {{1024, 0}}), 1024, 1024, 1024, {{1023, 0xFFC00}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t last = 77;
    EXPECT_EQ(driver_info_sectorCount(&c.dev, &last), c.count);
    EXPECT_EQ(last, c.lastSize);
    EXPECT_EQ(driver_info_maxSectorSize(&c.dev), c.maxSize);
    for (const auto& [n, a] : c.addrOf) EXPECT_EQ(driver_info_sectorAddress(&c.dev, n), a) << n;
    for (const auto& [n, s] : c.sizeOf) EXPECT_EQ(driver_info_sectorSize(&c.dev, n), s) << n;
  }
}

}  // namespace
