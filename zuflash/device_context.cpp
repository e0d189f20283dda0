#include "zuflash/device_context.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "flash/source/framework/FlashAlgorithm.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/flashdrv/driver_info_sectors.h"
#include "lowlevel/flashdrv/flash_driver_info.h"
#include "lowlevel/flashport/fp_port.h"

device_context zuflash_context;

namespace {

device_context& ctx = zuflash_context;

// 1 when `port` fits the adapter row and, with a device chosen, the device's core.
int port_fits(const adapter_info* row, debug_port port) {
  if (row == nullptr) return 0;
  if ((port == PORT_JTAG ? row->jtagSupported : row->swdSupported) == 0) return 0;
  if (ctx.device == nullptr) return 1;
  const debug_setting* ds = ctx.device->debugSetting;
  if (ds == nullptr) return 0;
  if (port == PORT_JTAG) return ds->jtag != nullptr && ds->jtag->supported != 0;
  return ds->swd != nullptr && ds->swd->supported != 0;
}

void clear_driver(uint32_t i) {
  std::memset(ctx.drivers[i], 0, sizeof ctx.drivers[i]);
  std::memset(ctx.sectorSelect[i], 0, sizeof ctx.sectorSelect[i]);
  ctx.sectorCount[i] = 0;
}

// Copies `text` into a field of `size` bytes; refuses a text that does not fit.
bool copy_field(char* field, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  if (n >= size) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

}  // namespace

int context_init() {
  if (config_loadGlobal() == 0) error_raise(ERR_GLOBAL_CONFIG);
  context_release();  // a device chosen before is freed, not dropped
  ctx = device_context{};
  ctx.setting.port = PORT_NOT_CHOSEN;
  ctx.setting.clock = 0;
  context_setAdapter("ZulinkEx");
  ctx.algoType = 0;
  ctx.programOffset = 0;
  ctx.dataType = 0;
  ctx.autoErase = 1;
  ctx.autoVerify = 1;
  ctx.eraseType = ERASE_CHIP;
  ctx.postRun = 1;
  return 1;
}

void context_release() {
  if (ctx.device != nullptr) device_release();
  ctx.device = nullptr;
}

void context_reset() {
  context_release();
  ctx = device_context{};
}

int context_setDevice(const char* name) {
  if (name == nullptr) return 0;
  // The same device again: nothing to do, but only when it really was loaded; a
  // name whose load failed is loaded again rather than reported as chosen.
  if (std::strcmp(name, ctx.setting.deviceName) == 0 && ctx.device != nullptr) return 1;
  if (std::strlen(name) >= sizeof ctx.setting.deviceName) return 0;
  std::strcpy(ctx.setting.deviceName, name);
  context_release();

  if (device_load(name) == 0) return 0;
  ctx.device = device_get();
  ctx.setting.resetType = ctx.device->debugSetting->resetType;

  for (uint32_t i = 0; i < CONTEXT_MAX_DRIVERS; ++i) clear_driver(i);
  ctx.currentDriver = 0;
  ctx.loaderError = 0;
  // A loader that cannot be added is skipped, its code left raised; the first
  // one's code is kept so that the operations can refuse the shortened list.
  for (int32_t i = 0; i < ctx.device->loaderCount; ++i) {
    const int32_t before = last_error;
    last_error = 0;
    const int added = context_addDriver(ctx.device->loaderPaths[i]);
    const int32_t code = last_error;
    last_error = before != 0 ? before : code;
    if (added == 0 && ctx.loaderError == 0) ctx.loaderError = code != 0 ? code : ERR_DRIVER_OPEN;
  }
  return 1;
}

void context_driversChosen() { ctx.loaderError = 0; }

int context_setAdapter(const char* name) {
  if (name == nullptr) return 0;
  if (std::strcmp(name, ctx.setting.adapterName) == 0) return 1;
  if (!copy_field(ctx.setting.adapterName, sizeof ctx.setting.adapterName, name))
    return error_raise(ERR_INVALID_ADAPTER_NAME);
  const adapter_info* row = adapter_getInfo(name);
  if (row == nullptr) return error_raise(ERR_INVALID_ADAPTER_NAME);
  ctx.setting.clock = row->defaultClock;

  // The port chosen so far if it fits, else the other one. The fit test raises
  // nothing, so a reason recorded earlier survives a successful choice.
  const debug_port preferred = ctx.setting.port == PORT_JTAG ? PORT_JTAG : PORT_SWD;
  const debug_port other = preferred == PORT_JTAG ? PORT_SWD : PORT_JTAG;
  if (port_fits(row, preferred)) {
    ctx.setting.port = preferred;
    return 1;
  }
  if (port_fits(row, other)) {
    ctx.setting.port = other;
    return 1;
  }
  return error_overwrite(ERR_INVALID_PORT);
}

int context_setPort(debug_port port) {
  if (port == PORT_SWD || port == PORT_JTAG) {
    if (!port_fits(adapter_getInfo(ctx.setting.adapterName), port)) return error_raise(ERR_INVALID_PORT);
  }
  ctx.setting.port = port;
  return 1;
}

uint32_t context_driverCount() {
  uint32_t n = 0;
  while (n < CONTEXT_MAX_DRIVERS && ctx.drivers[n][0] != '\0') ++n;
  return n;
}

int context_addDriver(const char* path) {
  const uint32_t n = context_driverCount();
  if (n >= CONTEXT_MAX_DRIVERS) return error_raise(ERR_NO_MORE_DRIVER);
  if (path == nullptr || std::strlen(path) >= CONTEXT_PATH_SIZE) return error_raise(ERR_DRIVER_OPEN);
  FlashAlgorithm algo;
  if (fp_port_elf_readDriverInfo(&algo, path) == 0) return 0;
  std::memset(ctx.sectorSelect[n], 1, sizeof ctx.sectorSelect[n]);  // every sector selected
  uint32_t lastSize = 0;
  ctx.sectorCount[n] = std::min(driver_info_sectorCount(&algo.deviceInfo, &lastSize), CONTEXT_SELECT_SIZE);
  std::strcpy(ctx.drivers[n], path);
  return 1;
}

int context_removeDriver(uint32_t index) {
  const uint32_t n = context_driverCount();
  if (index >= n) return 0;
  for (uint32_t i = index; i + 1 < n; ++i) {
    std::memcpy(ctx.drivers[i], ctx.drivers[i + 1], sizeof ctx.drivers[i]);
    std::memcpy(ctx.sectorSelect[i], ctx.sectorSelect[i + 1], sizeof ctx.sectorSelect[i]);
    ctx.sectorCount[i] = ctx.sectorCount[i + 1];
  }
  clear_driver(n - 1);
  ctx.currentDriver = 0;
  return 1;
}

int context_driverInfo(uint32_t index, FlashAlgorithm* out) {
  if (index >= context_driverCount()) return 0;
  const fp_port* table = fp_port_find(ctx.algoType, ctx.setting.adapterName);
  if (table == nullptr || table->readDriverInfo == nullptr) return 0;
  return table->readDriverInfo(out, ctx.drivers[index]);
}

int context_setImage(const char* path) {
  if (path == nullptr || std::strlen(path) >= sizeof ctx.imageFile) return 0;
  if (access(path, F_OK) != 0) return 0;
  std::strcpy(ctx.imageFile, path);
  return 1;
}

int context_setOffset(uint32_t offset) {
  if (offset > context_sectorCount(ctx.currentDriver)) return 0;
  ctx.programOffset = offset;
  return 1;
}

int context_setSelection(uint32_t index, const uint32_t* values, uint32_t count) {
  if (index >= context_driverCount()) return 0;
  const uint32_t n = std::min({context_sectorCount(index), count, ctx.sectorCount[index], CONTEXT_SELECT_SIZE});
  std::copy(values, values + n, ctx.sectorSelect[index]);
  return 1;
}

uint32_t driver_sectorCount(const char* path) {
  FlashAlgorithm algo;
  if (fp_port_elf_readDriverInfo(&algo, path) == 0) return 0;
  uint32_t lastSize = 0;
  return driver_info_sectorCount(&algo.deviceInfo, &lastSize);
}

uint32_t context_sectorCount(uint32_t index) {
  if (index >= context_driverCount()) return 0;
  return driver_sectorCount(ctx.drivers[index]);
}
