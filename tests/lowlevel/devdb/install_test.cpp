#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "platform/paths.h"
#include "test_files.h"

namespace {

// An installation made by `cmake --install` finds its own device database
// through the global.xml written for its prefix.
TEST(InstalledDatabase, GlobalConfigNamesTheInstallFolder) {
  const std::string prefix = base_test::fresh_dir() + "/prefix";
  const std::string cmd = std::string(CMAKE_COMMAND) + " --install " + BUILD_DIR + " --prefix " + prefix + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string kit = prefix + "/lib/tarvex";

  errors_reset();
  platform::set_install_dir_from(kit + "/");
  ASSERT_EQ(config_loadGlobal(), 1);
  EXPECT_EQ(std::string(config_get()->configDir), kit);
  EXPECT_EQ(std::string(config_get()->flashDir), kit);
  ASSERT_EQ(device_load("LM3S6432"), 1) << last_error;
  ASSERT_EQ(device_get()->loaderCount, 1);
  EXPECT_EQ(std::string(device_get()->loaderPaths[0]), kit + "/lm3s_96k_algo.elf");
  EXPECT_TRUE(std::filesystem::exists(device_get()->loaderPaths[0]));
  devdb_reset();
  config_reset();
}

}  // namespace
