// The flash operations' checks before any connection: which code each raises
// for a missing device, adapter, debug-access table or flash port.
#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include <cstring>

#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "zuflash/device_context.h"
#include "zuflash/flash_image.h"
#include "zuflash/flash_operations.h"

namespace {

using operation = int (*)(const flash_progress*);

TEST(FlashOperations, ChecksBeforeConnecting) {
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  const log4cplus::LogLevel level = root.getLogLevel();
  root.setLogLevel(log4cplus::OFF_LOG_LEVEL);  // no log set up here
  debug_setting m0{};
  m0.arch = "Cortex-M0";
  debug_setting m3{};
  m3.arch = "Cortex-M3";
  device_info dev{};
  struct Case {
    const char* what;
    debug_setting* core;  // null: no device
    const char* adapter;
    uint32_t algoType;
    int32_t program, others;  // codes of program, and of erase, verify and blank check
  };
  const Case cases[] = {
      {"no device", nullptr, "ZulinkEx", 0, ERR_DEVICE_NOT_FOUND, ERR_DEVICE_NOT_FOUND},
      {"no adapter", &m3, "", 0, ERR_INVALID_ADAPTER_NAME, ERR_INVALID_ADAPTER_NAME},
      // Only program names a missing table; the others fail without a code.
      {"no debug access for the core", &m0, "Zulink", 0, ERR_ARCH_NOT_SUPPORTED, 0},
      {"no flash port for the type", &m3, "ZulinkEx", 1, ERR_NO_ALGORITHM_PORT, 0},
  };
  for (const Case& c : cases) {
    for (operation op : {zuflash_program, zuflash_erase, zuflash_verify, zuflash_blankcheck}) {
      context_reset();
      errors_reset();
      dev.debugSetting = c.core;
      zuflash_context.device = c.core != nullptr ? &dev : nullptr;
      std::strcpy(zuflash_context.setting.adapterName, c.adapter);
      zuflash_context.algoType = c.algoType;
      EXPECT_EQ(op(nullptr), 0) << c.what;
      EXPECT_EQ(last_error, op == zuflash_program ? c.program : c.others) << c.what;
      zuflash_context.device = nullptr;
    }
  }
  context_reset();
  errors_reset();
  root.setLogLevel(level);
}

// Which ELF images can be written whole: a segment's memory partly in and partly
// out of the flash cannot; adjoining devices are one flash; RAM segments are skipped.
TEST(FlashImage, SegmentsMustLieWhollyInOrOutOfTheFlash) {
  const std::vector<flash_range> one = {{0, 0x18000}};
  const std::vector<flash_range> adjoining = {{0x10000, 0x20000}, {0, 0x10000}};
  const std::vector<flash_range> apart = {{0, 0x10000}, {0x10100, 0x20000}};
  struct Case {
    const char* what;
    elf_segment segment;  // paddr, memsz, filesz, offset
    const std::vector<flash_range>* flash;
    int fits;
  };
  const Case cases[] = {
      {"inside, up to the last byte", {0x17F9C, 0x64, 0x64, 0}, &one, 1},
      {"past the end", {0x17FC0, 0x64, 0x64, 0}, &one, 0},
      {"one byte past the end", {0x17F9D, 0x64, 0x64, 0}, &one, 0},
      {"in RAM", {0x20000000, 0x1000, 0x1000, 0}, &one, 1},
      {"from below a base into the flash", {0x100F0, 0x20, 0x20, 0}, &apart, 0},
      // The memory beyond the file bytes is written as 0xFF: it must fit too.
      {"memory past the end, file bytes inside", {0x17F00, 0x400, 0x80, 0}, &one, 0},
      {"no file bytes, memory past the end", {0x17FC0, 0x64, 0, 0}, &one, 0},
      {"memory to the top of the address space", {0, 0xFFFFFFF0, 0x100, 0}, &one, 0},
      {"memory beyond the file bytes, inside", {0x17F00, 0x100, 0x80, 0}, &one, 1},
      {"no memory at the flash's end", {0x18000, 0, 0, 0}, &one, 1},
      {"across two adjoining devices", {0xFFF0, 0x20, 0x20, 0}, &adjoining, 1},
      {"into the gap between two devices", {0xFFF0, 0x20, 0x20, 0}, &apart, 0},
      {"near the top of the address space", {0xFFFFFFF0, 0x10, 0x10, 0}, &one, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(elf_image_fits_flash({c.segment}, *c.flash), c.fits) << c.what;
  EXPECT_EQ(elf_image_fits_flash({{0, 0x100, 0x100, 0}, {0x17FC0, 0x64, 0x64, 0}}, one), 0) << "any segment";
}

}  // namespace
