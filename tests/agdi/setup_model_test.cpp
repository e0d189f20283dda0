// What the setup dialog does, apart from its widgets; the debug-port detection
// on a real plug-in against zusim.
#include <cstring>
#include <filesystem>

#include "agdi/agdi_state.h"
#include "agdi/settings.h"
#include "agdi/setup_model.h"
#include "agdi/project.h"
#include "agdi/detect.h"
#include "agdi_host.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "sim_client.h"
#include "unit_fixture.h"

namespace agdi_test {
namespace {

using SetupModelTest = DriverTest;

TEST_F(SetupModelTest, DebugPageChoices) {
  driver_settings& live = agdi_state().settings;
  std::strcpy(live.adapter.adapterName, "Mar-Lin");  // no row in this driver's table
  live.adapter.clock = 12345;
  setup_model m;
  m.initDebugPage();
  EXPECT_EQ(m.adapterIndex, 0);
  EXPECT_STREQ(m.settings.adapter.adapterName, "Zulink");
  EXPECT_EQ(m.adapterNames().size(), 8u);
  EXPECT_EQ(m.adapterNames()[7], "JTAGkey");
  EXPECT_EQ(m.clockIndex, 3);  // the first row's 300 kHz
  m.settings.adapter.clock = 12345;
  m.initDebugPage();
  EXPECT_EQ(m.clockIndex, -1);  // a clock the table does not hold: no selection
  // Choosing the JTAG-only adapter while on SWD moves to JTAG.
  m.chooseAdapter(1);  // ZulinkEx
  m.choosePort(0);     // SWD
  EXPECT_EQ(m.groupTitle, "SWD Device");
  m.chooseAdapter(0);  // Zulink: JTAG only
  EXPECT_EQ(m.settings.adapter.port, PORT_JTAG);
  EXPECT_EQ(m.groupTitle, "JTAG Device");
  EXPECT_EQ(m.clockIndex, 3);  // "300KHz"
  // The cache box is ticked when nothing is cached.
  m.setCacheCode(false);
  EXPECT_EQ(m.settings.adapter.ifCacheRom, 1);
  EXPECT_FALSE(m.cacheCodeTicked());
  m.chooseConnect(2);
  m.chooseReset(1);
  EXPECT_EQ(m.settings.adapter.resetType, RESET_SYSTEM);
  // Cancel: the live settings are untouched.
  EXPECT_STREQ(live.adapter.adapterName, "Mar-Lin");
  EXPECT_EQ(live.conOpt, 0u);
  m.ok();
  EXPECT_STREQ(live.adapter.adapterName, "Zulink");
  EXPECT_EQ(live.conOpt, 2u);
}

TEST_F(SetupModelTest, PortMismatchOnAnSwdOnlyDevice) {
  driver_settings& live = agdi_state().settings;
  ASSERT_EQ(settings_setDevice(&live, "LM3S1435"), 1);
  live.device->debugSetting->jtag->supported = 0;
  setup_model m;
  m.initDebugPage();
  ASSERT_EQ(m.ports.size(), 2u);
  m.choosePort(1);  // JTAG
  EXPECT_EQ(m.message, "device, adapter, & port mismatch !! Force set to SWD");
  EXPECT_EQ(m.settings.adapter.port, PORT_SWD);
  EXPECT_EQ(last_error, ERR_INVALID_PORT);
}

TEST_F(SetupModelTest, FlashRowsAndPicker) {
  EXPECT_EQ(flm_sizeText(1023), "1023B");
  EXPECT_EQ(flm_sizeText(1024), "1KB");
  EXPECT_EQ(flm_sizeText(0x18000), "96KB");
  EXPECT_EQ(flm_sizeText(0x100000), "1MB");
  EXPECT_STREQ(flm_typeText(1), "On-chip Flash Memory");
  EXPECT_STREQ(flm_typeText(5), "External Flash Device SPI");

  namespace fs = std::filesystem;
  const std::string flash = dir_ + "/Keil/ARM/Flash";
  fs::create_directories(flash);
  fs::copy_file(std::string(AGDI_TARGET_DIR) + "/LM3S_TEST.FLM", flash + "/A.FLM");
  fs::copy_file(std::string(AGDI_TARGET_DIR) + "/LM3S_PLAIN.flm", flash + "/b.flm");
  fs::copy_file(std::string(AGDI_TARGET_DIR) + "/blinky.elf", flash + "/c.FLM");  // no DevDscr
  fs::copy_file(std::string(AGDI_TARGET_DIR) + "/blinky.bin", flash + "/d.bin");
  project_setKeilRoot((dir_ + "/Keil/ARM/BIN/tarvex-agdi.so").c_str());
  const std::vector<flm_row> picked = setup_model::pickerRows();
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].description, "LM3S 96KB Flash (test)");
  EXPECT_EQ(picked[0].size, "96KB");

  setup_model m;
  std::memset(m.flmPaths, 0, sizeof m.flmPaths);
  EXPECT_EQ(m.addPath(flash + "/c.FLM"), 1);
  EXPECT_EQ(m.addPath(picked[0].path), 1);
  EXPECT_EQ(m.addPath(flash + "/gone.FLM"), 1);
  const std::vector<flm_row> rows = m.flashRows();
  // Every entry has its row, so that it can be seen and removed; one the
  // runner cannot use says why.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].path, flash + "/c.FLM");
  EXPECT_EQ(rows[0].description, "Failed to parse flash driver file");
  EXPECT_EQ(rows[0].range, "");
  EXPECT_EQ(rows[1].range, "00000000H--00017FFFH");
  EXPECT_EQ(rows[2].description, "Failed to open flash driver file");
  EXPECT_EQ(last_error, 0);
  EXPECT_EQ(m.removePath(flash + "/gone.FLM"), 1);
  EXPECT_EQ(m.removePath(flash + "/C.flm"), 1);  // letter case does not count
  EXPECT_EQ(m.removePath(flash + "/c.FLM"), 0);
  EXPECT_STREQ(m.flmPaths[0], picked[0].path.c_str());
}

TEST_F(SetupModelTest, DetectionOnTheSimulator) {
  agdi_host::Host::makeInstall(dir_ + "/Keil", TARVEX_BIN_DIR, TARVEX_BIN_DIR);
  settings_setModuleFolder((dir_ + "/Keil/ARM/BIN/tarvex-agdi.so").c_str());
  driver_settings& live = agdi_state().settings;
  ASSERT_EQ(settings_setDevice(&live, "LM3S1435"), 1);
  setup_model m;
  m.initDebugPage();
  simtest::ZusimProcess sim;
  ASSERT_TRUE(sim.start({"--chip", "LM3S1435"})) << sim.output();
  setenv("TARVEX_SIM", sim.socket().c_str(), 1);
  m.detect();
  EXPECT_EQ(m.idcodeText, "0x1BA01477") << "last_error " << last_error;
  EXPECT_EQ(m.deviceText, "ARM CoreSight SW-DP");
  // Through the fallback files when the device is unknown.
  std::strcpy(live.adapter.deviceName, "");
  m.detect();
  EXPECT_EQ(m.deviceText, "ARM CoreSight SW-DP");
  // Nothing answers once the simulator is gone.
  sim.stop();
  m.detect();
  EXPECT_EQ(m.idcodeText, "0xFFFFFFFF");
  EXPECT_EQ(m.deviceText, "No support device found");
  // No detection with the port not chosen.
  detect_result r{};
  EXPECT_EQ(detect_debug_port(&r, "LM3S1435", "ZulinkEx", PORT_UNCHOSEN, 1000000), 0);
  unsetenv("TARVEX_SIM");
}

}  // namespace
}  // namespace agdi_test
