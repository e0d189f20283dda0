// A flash driver file: its .driver_info record, the sector list it describes,
// and the algorithm loader placing its sections in the RAM of a target that
// only records what it is sent.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/flashdrv/driver_info_sectors.h"
#include "lowlevel/errors.h"
#include "lowlevel/flashdrv/flash_driver_info.h"
#include "lowlevel/flashport/fp_elf.h"
#include "lowlevel/flashport/fp_port.h"
#include "lowlevel/uplevel/uplevel.h"

namespace {

constexpr uint32_t kRamBase = 0x20000000, kRamSize = 0x8000;
uint32_t g_regs[32];

// Writes must land inside the RAM block the loader was given.
void writeMemRaw(uint32_t addr, const uint8_t*, uint32_t len) {
  FUZZ_CHECK(addr >= kRamBase && uint64_t{addr} + len <= uint64_t{kRamBase} + kRamSize);
}
void readMemRaw(uint32_t, uint8_t* buffer, uint32_t len) { std::memset(buffer, 0xFF, len); }
uint32_t readReg(uint32_t index) { return g_regs[index & 31]; }
void writeReg(uint32_t index, uint32_t value) { g_regs[index & 31] = value; }

uplevel make_uplevel() {
  uplevel up{};
  up.writeMemRaw = writeMemRaw;
  up.readMemRaw = readMemRaw;
  up.readReg = readReg;
  up.writeReg = writeReg;
  return up;
}
const uplevel kUplevel = make_uplevel();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  errors_reset();
  fp_port_elf_reset();
  const std::string path = fuzz::write_file("driver.elf", data, size);

  FlashAlgorithm algo;
  if (fp_port_elf_readDriverInfo(&algo, path.c_str())) {
    FUZZ_CHECK(driver_info_isUsable(&algo));
    const FlashDevice& dev = algo.deviceInfo;
    uint32_t last = 0;
    const uint32_t count = driver_info_sectorCount(&dev, &last);
    const uint32_t largest = driver_info_maxSectorSize(&dev);
    FUZZ_CHECK(count == 0 || last != 0);
    FUZZ_CHECK(largest <= dev.totalSize);
    // Sectors follow each other without a gap up to the end of the flash; walk
    // the first and last few.
    for (uint32_t n : {0u, 1u, 2u, count / 2, count - 2, count - 1, count}) {
      if (n > count) continue;
      const uint64_t a = driver_info_sectorAddress(&dev, n);
      const uint64_t s = driver_info_sectorSize(&dev, n);
      FUZZ_CHECK(s <= largest);
      if (n < count) {
        FUZZ_CHECK(s != 0);
        FUZZ_CHECK(a >= dev.baseAddr && a + s <= uint64_t{dev.baseAddr} + dev.totalSize);
        if (n + 1 < count) FUZZ_CHECK(driver_info_sectorAddress(&dev, n + 1) == a + s);
        if (n + 1 == count) FUZZ_CHECK(a + s == uint64_t{dev.baseAddr} + dev.totalSize);
      } else {
        FUZZ_CHECK(a == uint64_t{dev.baseAddr} + dev.totalSize);
      }
    }
  } else {
    FUZZ_CHECK(last_error == ERR_DRIVER_OPEN || last_error == ERR_DRIVER_PARSE);
  }

  // The loader, whether or not the record was usable.
  errors_reset();
  mem_block ram{"SRAM", kRamBase, kRamSize, MEM_READ | MEM_WRITE};
  device_info dev{};
  dev.ramCount = 1;
  dev.ramBlocks = &ram;
  std::memset(g_regs, 0, sizeof g_regs);
  if (fp_port_elf.init(&kUplevel, &dev, path.c_str())) {
    if (fp_port_elf.loadDriver()) {
      FUZZ_CHECK(fp_elf.buffer >= kRamBase && fp_elf.stackTop < kRamBase + kRamSize);
      FUZZ_CHECK(uint64_t{fp_elf.buffer} + fp_elf.algo.deviceInfo.pageSize <= fp_elf.stackTop);
    }
  }
  fp_port_elf_reset();
  return 0;
}
