#include "lowlevel/flashdrv/driver_info_sectors.h"

namespace {

struct sector_run {
  uint32_t start;  // offset from baseAddr
  uint32_t size;   // bytes of each sector
  uint32_t count;  // whole sectors in the run
};

bool is_end(const FlashSector& s) { return s.addr == FLASH_SECTOR_END || s.size == FLASH_SECTOR_END; }

// Run k of the list, or false at its end.
bool run_at(const FlashDevice* dev, uint32_t k, sector_run* run) {
  if (k >= FLASH_MAX_SECTORS || is_end(dev->sectors[k])) return false;
  const FlashSector& s = dev->sectors[k];
  const bool last = k + 1 >= FLASH_MAX_SECTORS || is_end(dev->sectors[k + 1]);
  const uint64_t end = last ? dev->totalSize : dev->sectors[k + 1].addr;
  if (s.size == 0 || end <= s.addr) return false;
  *run = {s.addr, s.size, static_cast<uint32_t>((end - s.addr) / s.size)};
  return true;
}

}  // namespace

uint32_t driver_info_sectorAddress(const FlashDevice* dev, uint32_t n) {
  sector_run r{};
  for (uint32_t k = 0; run_at(dev, k, &r); ++k) {
    if (n < r.count) return dev->baseAddr + r.start + n * r.size;
    n -= r.count;
  }
  return dev->baseAddr + dev->totalSize;
}

uint32_t driver_info_sectorSize(const FlashDevice* dev, uint32_t n) {
  sector_run r{};
  uint32_t size = 0;
  for (uint32_t k = 0; run_at(dev, k, &r); ++k) {
    if (n < r.count) return r.size;
    n -= r.count;
    size = r.size;
  }
  return size;
}

uint32_t driver_info_sectorCount(const FlashDevice* dev, uint32_t* lastSize) {
  sector_run r{};
  uint32_t count = 0, size = 0;
  for (uint32_t k = 0; run_at(dev, k, &r); ++k) {
    count += r.count;
    size = r.size;
  }
  if (lastSize != nullptr) *lastSize = size;
  return count;
}

uint32_t driver_info_maxSectorSize(const FlashDevice* dev) {
  sector_run r{};
  uint32_t largest = 0;
  for (uint32_t k = 0; run_at(dev, k, &r); ++k)
    if (r.size > largest) largest = r.size;
  return largest;
}
