// The flash operations' checks before any connection: which code each raises
// for a missing device, adapter, debug-access table or flash port.
#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include <cstring>

#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "zuflash/device_context.h"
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

}  // namespace
