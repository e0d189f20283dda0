// The partner bridge's flash port: the sector list comes from a toolkit-format
// driver file, erasing and programming are the partner plug-in's flash
// operations, and blank check and verify read the flash back through the
// plug-in and compare on the host. The plug-in's flash table is never called
// under the process lock.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/flashdrv/driver_info_sectors.h"
#include "lowlevel/errors.h"
#include "lowlevel/flashdrv/flash_driver_info.h"
#include "lowlevel/flashport/fp_elf.h"
#include "lowlevel/flashport/fp_port.h"
#include "lowlevel/bridges/uplevel_bridge.h"

namespace {

FlashAlgorithm g_algo{};

const FlashDevice& device() { return g_algo.deviceInfo; }

uint32_t selection_count(uint32_t count) {
  return std::min({count, FP_SELECT_ENTRIES, driver_info_sectorCount(&device(), nullptr)});
}

uint32_t selected_total(const uint32_t* select, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (select[i] != 0) total += driver_info_sectorSize(&device(), i);
  return static_cast<uint32_t>(total);
}

// Every sector that [addr, addr + length) overlaps (a selection names at most
// FP_SELECT_ENTRIES sectors).
std::vector<uint32_t> select_range(uint32_t addr, uint64_t length) {
  std::vector<uint32_t> select(FP_SELECT_ENTRIES, 0);
  const uint64_t end = uint64_t{addr} + length;
  const uint32_t sectors = std::min(driver_info_sectorCount(&device(), nullptr), FP_SELECT_ENTRIES);
  for (uint32_t i = 0; i < sectors && length != 0; ++i) {
    const uint64_t start = driver_info_sectorAddress(&device(), i);
    if (start >= end) break;
    if (start + driver_info_sectorSize(&device(), i) > addr) select[i] = 1;
  }
  return select;
}

// The plug-in's flash table, or null with 8 raised when no plug-in is loaded.
const plugin_flash_port* flash() {
  const plugin_flash_port* f = uplevel_bridge_flash_port();
  if (f == nullptr) error_raise(ERR_LOAD_DLL);
  return f;
}

// A plug-in flash operation failed. The plug-in passes no reason on; when it
// can no longer reach its adapter, the failure is the adapter's (6); while the
// adapter and the core answer, the flash function failed on the target (37):
// the adapter reported a target access it could not make, or the algorithm
// reported failure.
int plugin_failed() {
  return uplevel_bridge_adapterAnswers() ? error_raise(ERR_DRIVER_FUNCTION_FAILED) : error_transfer();
}

// Reads [addr, addr + length) through the plug-in and compares it with
// `expected` (or with the erased value when null). 1 when equal; 0 with
// `code` (48 or 49) when it differs; 0 with the adapter's error 6 when the
// read failed: flash that was never read is neither blank nor different.
int matches(const plugin_flash_port* f, uint32_t addr, uint32_t length, const uint8_t* expected, int32_t code) {
  std::vector<uint8_t> back(length);
  if (!f->read(addr, length, back.data())) return error_transfer();
  const bool same = expected != nullptr
                        ? std::memcmp(back.data(), expected, length) == 0
                        : std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == device().initialVal; });
  return same ? 1 : error_overwrite(code);
}

int bridge_fp_init(const uplevel*, device_info*, const char* driverPath) {
  return fp_port_elf_readDriverInfo(&g_algo, driverPath);
}

int bridge_fp_loadDriver() {
  const plugin_flash_port* f = flash();
  if (f == nullptr) return 0;
  const toolkit_config* config = config_get();
  return f->init(config != nullptr ? config->flashDir : "") ? 1 : plugin_failed();
}

int bridge_fp_blankCheckSectors(const uint32_t* select, uint32_t count, const flash_progress* progress) {
  const plugin_flash_port* f = flash();
  if (f == nullptr) return 0;
  count = select != nullptr ? selection_count(count) : 0;
  fp_progress_begin(progress, selected_total(select, count), "Blank Check");
  uint64_t examined = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (select[i] == 0) continue;
    const uint32_t size = driver_info_sectorSize(&device(), i);
    if (!matches(f, driver_info_sectorAddress(&device(), i), size, nullptr, ERR_BLANK_CHECK)) {
      fp_progress_failed(progress);
      return 0;
    }
    examined += size;
    fp_progress_step(progress, static_cast<uint32_t>(examined));
  }
  fp_progress_done(progress);
  return 1;
}

int bridge_fp_blankCheckRange(uint32_t addr, uint32_t length, const flash_progress* progress) {
  const std::vector<uint32_t> select = select_range(addr, length);
  return bridge_fp_blankCheckSectors(select.data(), FP_SELECT_ENTRIES, progress);
}

int bridge_fp_eraseSectors(const uint32_t* select, uint32_t count, const flash_progress* progress) {
  const plugin_flash_port* f = flash();
  if (f == nullptr) return 0;
  count = select != nullptr ? selection_count(count) : 0;
  fp_progress_begin(progress, selected_total(select, count), "Erase");
  int result = 0;  // 0 when no sector was selected
  uint64_t erased = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (select[i] == 0) continue;
    result = f->eraseSector(driver_info_sectorAddress(&device(), i));
    if (!result) {
      fp_progress_failed(progress);
      return plugin_failed();
    }
    erased += driver_info_sectorSize(&device(), i);
    fp_progress_step(progress, static_cast<uint32_t>(erased));
  }
  fp_progress_done(progress);
  return result;
}

int bridge_fp_eraseRange(uint32_t addr, uint32_t length, const flash_progress* progress) {
  const std::vector<uint32_t> select = select_range(addr, std::min(length, device().totalSize));
  return bridge_fp_eraseSectors(select.data(), FP_SELECT_ENTRIES, progress);
}

int bridge_fp_eraseChip(const flash_progress* progress) {
  const plugin_flash_port* f = flash();
  if (f == nullptr) return 0;
  fp_progress_begin(progress, 100, "Chip Erase");
  const int result = f->eraseChip();
  fp_progress_done(progress);
  return result ? result : plugin_failed();
}

// Walks [sector n's address, + length) in pages; `each` handles one page.
template <typename Each>
int by_pages(uint32_t firstSector, const uint8_t* data, uint32_t length, const flash_progress* progress,
             const char* title, Each each) {
  const uint32_t addr = driver_info_sectorAddress(&device(), firstSector);
  if (uint64_t{addr} + length > uint64_t{device().baseAddr} + device().totalSize)
    return error_raise(ERR_IMAGE_TOO_LARGE);
  if (data == nullptr && length != 0) return error_raise(ERR_IMAGE_READ);
  const uint32_t page = device().pageSize;
  if (page == 0 && length != 0) return error_raise(ERR_DRIVER_PARSE);
  fp_progress_begin(progress, length, title);
  for (uint32_t done = 0; done < length;) {
    const uint32_t chunk = std::min(page, length - done);
    if (!each(addr + done, chunk, data + done)) {
      fp_progress_failed(progress);
      return 0;
    }
    done += chunk;
    fp_progress_step(progress, done);
  }
  fp_progress_done(progress);
  return 1;
}

int bridge_fp_program(uint32_t firstSector, const uint8_t* data, uint32_t length, const flash_progress* progress) {
  const plugin_flash_port* f = flash();
  if (f == nullptr) return 0;
  return by_pages(firstSector, data, length, progress, "Program",
                  [f](uint32_t a, uint32_t n, const uint8_t* d) { return f->program(a, n, d) != 0 || plugin_failed(); });
}

int bridge_fp_verify(uint32_t firstSector, const uint8_t* data, uint32_t length, const flash_progress* progress) {
  const plugin_flash_port* f = flash();
  if (f == nullptr) return 0;
  return by_pages(firstSector, data, length, progress, "Verify", [f](uint32_t a, uint32_t n, const uint8_t* d) {
    return matches(f, a, n, d, ERR_VERIFY) != 0;
  });
}

}  // namespace

const fp_port fp_port_bridge = {
    .init = bridge_fp_init,
    .loadDriver = bridge_fp_loadDriver,
    .blankCheckSectors = bridge_fp_blankCheckSectors,
    .blankCheckRange = bridge_fp_blankCheckRange,
    .eraseSectors = bridge_fp_eraseSectors,
    .eraseRange = bridge_fp_eraseRange,
    .eraseChip = bridge_fp_eraseChip,
    .program = bridge_fp_program,
    .verify = bridge_fp_verify,
    .readDriverInfo = fp_port_elf_readDriverInfo,
};
