#include "unit_fixture.h"

#include <filesystem>
#include <fstream>

#include "agdi/agdi_reset.h"
#include "agdi/agdi_state.h"
#include "agdi/settings.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/adapter/variant.h"
#include "sim_client.h"

namespace agdi_test {

void DriverTest::SetUp() {
  errors_reset();
  adapter_reset();
  devdb_reset();
  config_reset();
  agdi_reset();
  dir_ = simtest::test_dir();
  const std::string bin = std::string(TARVEX_BIN_DIR);
  file("Keil/ARM/BIN/Tarvex/ZuConfig.xml",
       "<?xml version=\"1.0\"?>\n<GlobalConfig><TOOLKIT_DIR>" + bin + "</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR>" + bin +
           "</TOOLKIT_CONFIG_DIR><TOOLKIT_FLASH_DIR>" + bin + "</TOOLKIT_FLASH_DIR></GlobalConfig>\n");
  settings_setModuleFolder((dir_ + "/Keil/ARM/BIN/tarvex-agdi.so").c_str());
  ASSERT_EQ(config_loadDriver(), 1);
}

void DriverTest::TearDown() {
  agdi_reset();
  devdb_reset();
  config_reset();
  adapter_reset();
  errors_reset();
  variant_reset();
}

std::string DriverTest::file(const std::string& name, const std::string& text) {
  const std::string path = dir_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace agdi_test
