// The flash programmer's one process-wide record of everything an operation needs:
// the chosen device, the adapter settings, the flash drivers with their sector
// selections, the image file and the operation flags. The command line and the
// dialogs fill it through the operations below; the flash operations read it.
//
// Every operation returns 1 for success and 0 for failure, with a code raised into
// last_error where said.
#pragma once

#include <cstdint>

#include "lowlevel/uplevel/adapter_setting.h"

struct device_info;
struct FlashAlgorithm;

inline constexpr uint32_t CONTEXT_MAX_DRIVERS = 10;
inline constexpr uint32_t CONTEXT_PATH_SIZE = 260;  // drivers[] and imageFile, with the NUL
inline constexpr uint32_t CONTEXT_SELECT_SIZE = 512;  // selection words per driver

// `port` before any adapter chose one.
inline constexpr debug_port PORT_NOT_CHOSEN = static_cast<debug_port>(2);

enum erase_type : uint32_t {
  ERASE_AFFECTED = 1,
  ERASE_CHIP = 2,
  ERASE_SECTORS = 3,
};

struct device_context {
  uint32_t algoType;  // flash-algorithm type: 0, the toolkit's own ELF format
  char drivers[CONTEXT_MAX_DRIVERS][CONTEXT_PATH_SIZE];  // packed; the first empty one ends the list
  uint32_t currentDriver;  // the driver of the binary-image paths and programOffset
  // Per driver, nonzero = sector selected, index = sector number.
  uint32_t sectorSelect[CONTEXT_MAX_DRIVERS][CONTEXT_SELECT_SIZE];
  // Per driver, the number of its sectors that sectorSelect covers: the driver's
  // sector count, at most CONTEXT_SELECT_SIZE.
  uint32_t sectorCount[CONTEXT_MAX_DRIVERS];
  char imageFile[CONTEXT_PATH_SIZE];
  uint32_t dataType;    // 0 binary image, 1 ELF image
  uint32_t autoErase;   // erase before programming
  uint32_t autoVerify;  // verify after programming
  uint32_t eraseType;   // erase_type
  uint32_t postRun;     // let the target run when the operation ends
  uint32_t programOffset;  // sector index at which a binary image is placed
  adapter_setting setting;
  device_info* device;  // the device database's record, or null
  // The code of the first of the device's own flash loaders that could not be
  // read, while the driver list is still the one the device brought; 0 when all
  // of them loaded or the user has chosen the drivers since. An operation over
  // such a list is refused before the target is touched: its first driver is
  // another flash than the device names, and a binary image would land there.
  int32_t loaderError;
};

// The programmer's context (one per process).
extern device_context zuflash_context;

int context_init();
void context_release();
int context_setDevice(const char* name);
int context_setAdapter(const char* name);
int context_setPort(debug_port port);
int context_addDriver(const char* path);
int context_removeDriver(uint32_t index);
// The user has chosen the driver list (the command line's drivers, the page's Add
// or Remove): a loader of the device that could not be read no longer stands in
// the way of the operations.
void context_driversChosen();
uint32_t context_driverCount();
int context_driverInfo(uint32_t index, FlashAlgorithm* out);
int context_setImage(const char* path);
int context_setOffset(uint32_t offset);
int context_setSelection(uint32_t index, const uint32_t* values, uint32_t count);
// Sector count of a driver file (0 when it cannot be read).
uint32_t driver_sectorCount(const char* path);
// Sector count of driver `index` (0 beyond the driver list).
uint32_t context_sectorCount(uint32_t index);

// Releases the device and zeroes the context, as at process start. For tests.
void context_reset();
