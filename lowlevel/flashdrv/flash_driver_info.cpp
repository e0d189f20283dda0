#include "lowlevel/flashdrv/flash_driver_info.h"

#include <cstring>
#include <vector>

#include "lowlevel/errors.h"
#include "lowlevel/fileio/elf_reader.h"

int driver_info_isUsable(const FlashAlgorithm* algo) {
  if (algo == nullptr) return 0;
  const FlashDevice& dev = algo->deviceInfo;
  if (dev.pageSize == 0) return 0;
  if (uint64_t{dev.baseAddr} + dev.totalSize > 0x100000000ull) return 0;
  for (uint32_t i = 0; i < FLASH_MAX_SECTORS; ++i) {
    const FlashSector& s = dev.sectors[i];
    if (s.size == FLASH_SECTOR_END || s.addr == FLASH_SECTOR_END) break;
    if (s.size == 0 || s.addr >= dev.totalSize) return 0;
    if (i > 0 && s.addr <= dev.sectors[i - 1].addr) return 0;
    // The run ends where the next one starts, the last at the end of the flash.
    // Its sectors must fill it exactly: bytes left over would belong to no
    // sector, and a sector larger than its run (or than the flash) to no flash.
    const FlashSector* next = i + 1 < FLASH_MAX_SECTORS ? &dev.sectors[i + 1] : nullptr;
    const bool last = next == nullptr || next->size == FLASH_SECTOR_END || next->addr == FLASH_SECTOR_END;
    const uint32_t end = last ? dev.totalSize : next->addr;
    if (end > s.addr && (end - s.addr) % s.size != 0) return 0;
  }
  return 1;
}

int fp_port_elf_readDriverInfo(FlashAlgorithm* out, const char* path) {
  if (out == nullptr) return error_raise(ERR_DRIVER_PARSE);
  ElfReader elf;
  if (path == nullptr || !elf.loadFile(path)) return error_raise(ERR_DRIVER_OPEN);
  std::vector<uint8_t> data;
  if (!elf.readSection(".driver_info", data, nullptr) || data.size() < sizeof(FlashAlgorithm))
    return error_raise(ERR_DRIVER_PARSE);
  FlashAlgorithm algo;
  std::memcpy(&algo, data.data(), sizeof algo);
  algo.description[FLASH_DESCRIPTION_LEN - 1] = '\0';
  if (!driver_info_isUsable(&algo)) return error_raise(ERR_DRIVER_PARSE);
  *out = algo;
  return 1;
}
