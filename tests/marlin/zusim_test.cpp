// The real plug-in file against the zusim daemon: the HID transport's
// simulator backend end to end.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lowlevel/devdb/device.h"
#include "lowlevel/plugin_flash_port.h"
#include "lowlevel/uplevel.h"
#include "sim_client.h"

namespace {

struct MarlinPlugin {
  MarlinPlugin() {
    lib = dlopen((std::string(TARVEX_BIN_DIR) + "/IMarlin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    auto getUp = reinterpret_cast<plugin_getUplevel_fn>(dlsym(lib, PLUGIN_EXPORT_GET_UPLEVEL));
    auto getFp = reinterpret_cast<plugin_getFlashPort_fn>(dlsym(lib, PLUGIN_EXPORT_GET_FLASH_PORT));
    if (getUp != nullptr) up = getUp();
    if (getFp != nullptr) fp = getFp();
  }
  ~MarlinPlugin() {
    if (lib != nullptr) dlclose(lib);
  }
  void* lib = nullptr;
  uplevel* up = nullptr;
  plugin_flash_port* fp = nullptr;
};

}  // namespace

TEST(MarlinZusim, PluginExportsItsTables) {
  MarlinPlugin p;
  ASSERT_NE(p.lib, nullptr) << dlerror();
  ASSERT_NE(p.up, nullptr);
  ASSERT_NE(p.fp, nullptr);
  EXPECT_NE(dlsym(p.lib, PLUGIN_EXPORT_GET_VERSION), nullptr);
  EXPECT_NE(dlsym(p.lib, PLUGIN_EXPORT_GET_DLL_DESCRIPTION), nullptr);
  EXPECT_EQ(dlsym(p.lib, "marlin_adapter_object"), nullptr);  // nothing else leaves the plug-in
}

TEST(MarlinZusim, ConnectWithoutTheAdapterFails) {
  simtest::ZusimProcess zusim;
  ASSERT_TRUE(zusim.start({}));
  setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
  MarlinPlugin p;
  ASSERT_NE(p.up, nullptr);
  mem_block ram{"IRAM", 0x20000000, 0x4000, MEM_READ | MEM_WRITE};
  device_info device{};
  device.name = "VC7128";
  device.ramCount = 1;
  device.ramBlocks = &ram;
  adapter_setting setting{};
  ASSERT_EQ(p.up->init(&device, &setting), 1);
  EXPECT_EQ(p.up->connect(), 0);
  EXPECT_EQ(p.fp->init(TARVEX_BIN_DIR), 0);
  p.up->disconnect(0);
  unsetenv("TARVEX_SIM");
}
