// The driver's settings, linked in directly: config.ini as it is read at
// load, the setters, what OK writes, and the dialog's lists and handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/adapter/variant.h"
#include "platform/paths.h"
#include "rdi/rdi_config.h"
#include "rdi/rdi_dialog_model.h"
#include "rdi/rdi_state.h"
#include "sim_client.h"

namespace fs = std::filesystem;

namespace {

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RdiConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = simtest::test_dir();
    fs::remove_all(dir_);
    const std::string db = dir_ + "/db";
    write_file(dir_ + "/install/global.xml", "<?xml version=\"1.0\"?>\n<GlobalConfig>\n  <TOOLKIT_DIR>" + db +
                                                 "</TOOLKIT_DIR>\n  <TOOLKIT_CONFIG_DIR>" + db +
                                                 "</TOOLKIT_CONFIG_DIR>\n  <TOOLKIT_FLASH_DIR>" + db +
                                                 "</TOOLKIT_FLASH_DIR>\n</GlobalConfig>\n");
    chip("Test", "TESTM3", "Cortex-M3");
    chip("Test", "TESTM0", "Cortex-M0");
    platform::set_install_dir_from(dir_ + "/install/");
    variant_select(VARIANT_RDI);
    rdi_state_reset();
    errors_reset();
    rdi_state.configPath = dir_ + "/config.ini";
  }
  void TearDown() override {
    rdi_state_reset();
    devdb_reset();
    config_reset();
    variant_reset();
    errors_reset();
  }
  void chip(const std::string& folder, const std::string& name, const std::string& debugger) {
    write_file(dir_ + "/db/devices/" + folder + "/" + name + ".xml",
               "<?xml version=\"1.0\"?>\n<Device>\n  <Name>" + name + "</Name>\n  <DebugSetting>" + TARVEX_BIN_DIR +
                   "/debuggers/" + debugger +
                   ".xml</DebugSetting>\n  <Flash><Block name=\"F\" addr=\"0x0\" size=\"0x10000\" read=\"true\" "
                   "write=\"false\" execute=\"true\"/></Flash>\n  <Ram><Block name=\"R\" addr=\"0x20000000\" "
                   "size=\"0x4000\" read=\"true\" write=\"true\" execute=\"true\"/></Ram>\n</Device>\n");
  }
  // config.ini, then the load sequence's settings part.
  void load(const std::string& ini) {
    write_file(rdi_state.configPath, ini);
    rdi_init();
  }
  std::string dir_;
};

TEST_F(RdiConfig, WithoutADeviceNothingElseOfTheFileCounts) {
  for (const char* ini : {"", "[Device]\nDevice=\n[Adapter]\nAdapterName=Zulink\nMaxClock=5\n[Debug]\nDebugPort=JTAG\n"
                              "ResetMode=1\n"}) {
    SCOPED_TRACE(ini);
    rdi_state_reset();
    rdi_state.configPath = dir_ + "/config.ini";
    load(ini);
    EXPECT_STREQ(rdi_state.settings.adapterName, "ZulinkEx");
    EXPECT_EQ(rdi_state.settings.clock, 1000000u);
    EXPECT_EQ(rdi_state.settings.port, PORT_SWD);
    EXPECT_EQ(rdi_state.resetMode, 3);
    EXPECT_EQ(rdi_state.device, nullptr);
    EXPECT_EQ(rdi_state.postRun, 1);
  }
}

TEST_F(RdiConfig, AdapterWithoutSwdTakesJtagAndTheStoredClock) {
  load("[Device]\nDevice=TESTM3\n[Adapter]\nAdapterName=Zulink\nMaxClock=2000000\n[Debug]\nDebugPort=SWD\n"
       "ResetMode=3\nIfCacheRom=1\nIfPostRun=0\n");
  ASSERT_NE(rdi_state.device, nullptr);
  EXPECT_STREQ(rdi_state.settings.adapterName, "Zulink");
  EXPECT_EQ(rdi_state.settings.port, PORT_JTAG);
  EXPECT_EQ(rdi_state.settings.clock, 2000000u);
  EXPECT_EQ(rdi_state.settings.ifCacheRom, 1);
  EXPECT_EQ(rdi_state.postRun, 0);
  // Reset mode 3 resolves to the debugger file's choice (system reset).
  EXPECT_EQ(rdi_state.resetMode, 3);
  EXPECT_EQ(rdi_state.settings.resetType, RESET_SYSTEM);
  EXPECT_EQ(last_error, ERR_INVALID_PORT);
}

TEST_F(RdiConfig, ClockThatIsNoNumberKeepsTheAdapterDefault) {
  for (const char* clock : {"0", "abc", ""}) {
    SCOPED_TRACE(clock);
    rdi_state_reset();
    errors_reset();
    rdi_state.configPath = dir_ + "/config.ini";
    load(std::string("[Device]\nDevice=TESTM3\n[Adapter]\nAdapterName=ZulinkEx\nMaxClock=") + clock + "\n");
    EXPECT_EQ(rdi_state.settings.clock, 1000000u);
    EXPECT_EQ(last_error, ERR_INVALID_ADAPTER_CLOCK);
  }
}

TEST_F(RdiConfig, UnknownAdapterNameStaysForTheRegistry) {
  load("[Device]\nDevice=TESTM3\n[Adapter]\nAdapterName=ST-Link\nMaxClock=400000\n");
  EXPECT_STREQ(rdi_state.settings.adapterName, "ST-Link");
  EXPECT_EQ(rdi_state.settings.clock, 400000u);
  EXPECT_EQ(last_error, ERR_INVALID_ADAPTER_NAME);
}

TEST_F(RdiConfig, DeviceThatDoesNotLoadLeavesNoDevice) {
  load("[Device]\nDevice=NOSUCHCHIP\n");
  EXPECT_EQ(rdi_state.device, nullptr);
  EXPECT_STREQ(rdi_state.settings.deviceName, "NOSUCHCHIP");
  EXPECT_EQ(rdi_setDevice("TESTM0"), 1);
  ASSERT_NE(rdi_state.device, nullptr);
  EXPECT_STREQ(rdi_state.device->debugSetting->arch, "Cortex-M0");
  EXPECT_EQ(rdi_setDevice("TESTM0"), 1);  // the same name: nothing reloaded
  EXPECT_EQ(rdi_setDevice(nullptr), 0);
}

TEST_F(RdiConfig, PortSettersFollowAdapterAndDevice) {
  load("[Device]\nDevice=TESTM0\n");  // the Cortex-M0 debugger file has no JTAG
  errors_reset();
  EXPECT_EQ(rdi_setPort(PORT_JTAG), 0);
  EXPECT_EQ(last_error, ERR_INVALID_PORT);
  EXPECT_EQ(rdi_state.settings.port, PORT_SWD);
  EXPECT_EQ(rdi_setAdapter("Zulink"), 0);  // JTAG only, and the device has none
  EXPECT_EQ(rdi_setPort(2), 1);
  rdi_setAdapter("NoSuchAdapter");
  EXPECT_EQ(rdi_setPort(PORT_SWD), 0);
}

TEST_F(RdiConfig, OkWritesThePortInForce) {
  struct ok_case {
    const char* adapter;
    const char* port;
    const char* written;
  };
  for (const ok_case c : {ok_case{"ZulinkEx", "JTAG", "DebugPort=JTAG"}, {"Olimex-OpenOCD", "SWD", "DebugPort=JTAG"},
                          {"ZulinkEx", "jtag", "DebugPort=JTAG"}, {"ZulinkEx", "SWD", "DebugPort=SWD"}}) {
    SCOPED_TRACE(std::string(c.adapter) + " " + c.port);
    load("[Device]\nDevice=TESTM3\n");
    rdi_dialog_values v = rdi_dialogValuesFromState();
    v.adapter = c.adapter;
    v.port = c.port;
    v.clock = "500000";
    v.resetMode = 2;
    rdi_applyDialogValues(v);
    const std::string ini = read_text(rdi_state.configPath);
    EXPECT_NE(ini.find(c.written), std::string::npos) << ini;
    EXPECT_NE(ini.find("MaxClock=500000"), std::string::npos) << ini;
    EXPECT_EQ(rdi_state.settings.clock, 500000u);
    EXPECT_EQ(rdi_state.settings.resetType, RESET_SYSTEM);
  }
}

TEST_F(RdiConfig, DialogListsAndHandlers) {
  chip("Vendor.x/sub", "STM32X", "Cortex-M3");
  chip("Vendor.x/sub", "LPC11", "Cortex-M3");
  write_file(dir_ + "/db/devices/readme.txt", "not a chip");
  load("[Device]\nDevice=testm3\n[Adapter]\nAdapterName=Unknown\n[Debug]\nIfCacheRom=5\nIfPostRun=7\n");
  rdi_dialog_model m;
  rdi_dialog_open(m, rdi_dialogValuesFromState());
  EXPECT_EQ(m.adapterIndex, 0);
  EXPECT_EQ(m.values.adapter, "Zulink");
  EXPECT_EQ(m.ports, std::vector<std::string>{"JTAG"});
  EXPECT_EQ(m.values.cacheValue, 1);
  EXPECT_EQ(m.values.runAfter, 0);
  ASSERT_NE(m.deviceItem, nullptr);  // names compare ignoring case
  EXPECT_EQ(m.deviceItem->name, "TESTM3");
  EXPECT_EQ(m.values.device, "TESTM3");  // the selection's text, as the file spells it
  EXPECT_EQ(m.deviceItem->parent->name, "Test");
  for (const auto& item : m.root.children) EXPECT_NE(item->name, "readme");

  // With "Zulink", a device's name sets the clock.
  rdi_tree_item st, lp, other;
  st.name = "STM32X";
  lp.name = "LPC11";
  other.name = "TESTM3";
  rdi_dialog_clockChanged(m, 4);
  rdi_dialog_deviceSelected(m, &st);
  EXPECT_EQ(m.values.clock, "500000");
  rdi_dialog_deviceSelected(m, &lp);
  EXPECT_EQ(m.values.clock, "300000");
  EXPECT_EQ(m.clockIndex, 1);
  rdi_dialog_clockChanged(m, 4);
  rdi_dialog_deviceSelected(m, &other);
  EXPECT_EQ(m.values.clock, "2000000");
  rdi_dialog_adapterChanged(m, 1);  // ZulinkEx: its default clock, both ports
  EXPECT_EQ(m.values.clock, "1000000");
  EXPECT_EQ(m.ports, (std::vector<std::string>{"SWD", "JTAG"}));
  rdi_dialog_deviceSelected(m, &st);
  EXPECT_EQ(m.values.clock, "1000000");
  EXPECT_EQ(m.values.device, "STM32X");

  // Opening with "Zulink" and a device beginning with "ST" selects 500KHz at once.
  load("[Device]\nDevice=STM32X\n[Adapter]\nAdapterName=Zulink\nMaxClock=2000000\n");
  rdi_dialog_model z;
  rdi_dialog_open(z, rdi_dialogValuesFromState());
  EXPECT_EQ(z.values.clock, "500000");
  EXPECT_EQ(z.clockIndex, 2);

  rdi_dialog_cacheClicked(m, true);
  EXPECT_EQ(m.values.cacheValue, 0);
  rdi_dialog_runAfterClicked(m, true);
  EXPECT_EQ(m.values.runAfter, 1);
}

TEST_F(RdiConfig, ConfigPathUnderTheUsersSettingsFolder) {
  setenv("XDG_CONFIG_HOME", (dir_ + "/home").c_str(), 1);
  EXPECT_EQ(rdi_configPath(), dir_ + "/home/Tarvex/ZuIARPlugin/config.ini");
  EXPECT_TRUE(fs::is_directory(dir_ + "/home/Tarvex/ZuIARPlugin"));
  // A file in the way of the folders: the settings folder itself.
  fs::remove_all(dir_ + "/home");
  write_file(dir_ + "/home/Tarvex", "in the way");
  EXPECT_EQ(rdi_configPath(), dir_ + "/home/config.ini");
}

}  // namespace
