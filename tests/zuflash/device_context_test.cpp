// The device context: defaults, adapter and port choice, devices and their drivers,
// selections and offsets, and the bounds of every index.
#include <cstring>

#include "context_fixture.h"
#include "flash/source/framework/FlashAlgorithm.h"
#include "lowlevel/devdb/parse_number.h"

std::string* ContextTest::dir_ = nullptr;

namespace {

device_context& ctx = zuflash_context;

using DeviceContext = ContextTest;

TEST_F(DeviceContext, DefaultsAfterInit) {
  EXPECT_EQ(last_error, 0);
  EXPECT_STREQ(ctx.setting.adapterName, "ZulinkEx");
  EXPECT_EQ(ctx.setting.clock, 1000000u);
  EXPECT_EQ(ctx.setting.port, PORT_SWD);
  EXPECT_EQ(ctx.eraseType, ERASE_CHIP);
  EXPECT_EQ(ctx.autoErase, 1u);
  EXPECT_EQ(ctx.autoVerify, 1u);
  EXPECT_EQ(ctx.postRun, 1u);
  EXPECT_EQ(ctx.programOffset, 0u);
  EXPECT_EQ(ctx.device, nullptr);
  EXPECT_EQ(context_driverCount(), 0u);

  // Without global.xml: error 11 and the same defaults.
  const std::string empty = zufix::temp_dir("no-global");
  init_at(empty);
  EXPECT_EQ(last_error, ERR_GLOBAL_CONFIG);
  EXPECT_STREQ(ctx.setting.adapterName, "ZulinkEx");
  EXPECT_EQ(ctx.setting.port, PORT_SWD);
  EXPECT_EQ(ctx.setting.clock, 1000000u);
}

TEST_F(DeviceContext, AdapterChoiceSetsClockAndFitsThePort) {
  ASSERT_EQ(context_setAdapter("Zulink"), 1);  // JTAG only: the port follows
  EXPECT_EQ(ctx.setting.port, PORT_JTAG);
  EXPECT_EQ(ctx.setting.clock, 300000u);
  ASSERT_EQ(context_setAdapter("ZulinkEx"), 1);  // JTAG chosen and still fitting
  EXPECT_EQ(ctx.setting.port, PORT_JTAG);
  EXPECT_EQ(ctx.setting.clock, 1000000u);

  EXPECT_EQ(context_setAdapter("zulinkex"), 0);  // the case counts
  EXPECT_EQ(last_error, ERR_INVALID_ADAPTER_NAME);
  EXPECT_STREQ(ctx.setting.adapterName, "zulinkex");
  errors_reset();

  ASSERT_EQ(context_setAdapter("Mar-Lin"), 1);
  EXPECT_EQ(ctx.setting.port, PORT_SWD);
  EXPECT_EQ(context_setPort(PORT_JTAG), 0);
  EXPECT_EQ(last_error, ERR_INVALID_PORT);
  EXPECT_EQ(ctx.setting.port, PORT_SWD);
}

TEST_F(DeviceContext, AdapterWithoutTheDevicesPortFails) {
  ASSERT_EQ(context_setDevice("SIM-M0"), 1);  // SWD only
  EXPECT_EQ(context_setAdapter("Zulink"), 0);
  EXPECT_EQ(last_error, ERR_INVALID_PORT);
  EXPECT_STREQ(ctx.setting.adapterName, "Zulink");
  errors_reset();
  ASSERT_EQ(context_setAdapter("ZulinkEx"), 1);
  EXPECT_EQ(context_setPort(PORT_JTAG), 0);
  EXPECT_EQ(context_setPort(PORT_SWD), 1);
}

TEST_F(DeviceContext, SwitchingPortKeepsAnEarlierReason) {
  // A port switch is no failure: the reason recorded before it still shows.
  init_at(zufix::temp_dir("pending"));
  ASSERT_EQ(last_error, ERR_GLOBAL_CONFIG);
  ASSERT_EQ(context_setAdapter("Zulink"), 1);
  EXPECT_EQ(ctx.setting.port, PORT_JTAG);
  EXPECT_EQ(last_error, ERR_GLOBAL_CONFIG);
}

TEST_F(DeviceContext, DeviceBringsItsDriversAllSelected) {
  ASSERT_EQ(context_setDevice("SIM-3LDR"), 1);
  ASSERT_NE(ctx.device, nullptr);
  EXPECT_EQ(ctx.setting.resetType, RESET_SYSTEM);
  ASSERT_EQ(context_driverCount(), 3u);
  EXPECT_EQ(std::string(ctx.drivers[1]), flash("sim64.elf"));
  const uint32_t counts[] = {96, 64, 32};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ctx.sectorCount[i], counts[i]);
    EXPECT_EQ(ctx.sectorSelect[i][0], 0x01010101u);
    EXPECT_EQ(ctx.sectorSelect[i][CONTEXT_SELECT_SIZE - 1], 0x01010101u);
  }
  EXPECT_EQ(ctx.currentDriver, 0u);

  // The same name again does not load again: the changed driver list stays.
  ASSERT_EQ(context_removeDriver(2), 1);
  ASSERT_EQ(context_setDevice("SIM-3LDR"), 1);
  EXPECT_EQ(context_driverCount(), 2u);

  // Another device replaces the drivers.
  ASSERT_EQ(context_setDevice("SIM-M3"), 1);
  ASSERT_EQ(context_driverCount(), 1u);
  EXPECT_EQ(std::string(ctx.drivers[0]), flash("sim96.elf"));
  EXPECT_EQ(ctx.sectorCount[1], 0u);
  EXPECT_EQ(ctx.drivers[1][0], '\0');
}

TEST_F(DeviceContext, FailedDeviceIsNeverReportedAsChosen) {
  EXPECT_EQ(context_setDevice("NO-SUCH-CHIP"), 0);
  EXPECT_EQ(last_error, ERR_DEVICE_XML_NOT_FOUND);
  EXPECT_EQ(ctx.device, nullptr);
  EXPECT_STREQ(ctx.setting.deviceName, "NO-SUCH-CHIP");
  // The second attempt with the same name tries again and fails again.
  errors_reset();
  EXPECT_EQ(context_setDevice("NO-SUCH-CHIP"), 0);
  EXPECT_EQ(last_error, ERR_DEVICE_XML_NOT_FOUND);
  EXPECT_EQ(ctx.device, nullptr);

  EXPECT_EQ(context_setDevice(nullptr), 0);
  EXPECT_EQ(context_setDevice(std::string(300, 'A').c_str()), 0);  // longer than the field
}

TEST_F(DeviceContext, BrokenLoaderIsSkippedWithItsReason) {
  ASSERT_EQ(context_setDevice("SIM-BADLDR"), 1);
  EXPECT_NE(ctx.device, nullptr);
  EXPECT_EQ(context_driverCount(), 0u);
  EXPECT_EQ(last_error, ERR_DRIVER_OPEN);
}

TEST_F(DeviceContext, DriverListHoldsTenAndShiftsOnRemove) {
  const std::string paths[] = {flash("sim96.elf"), flash("sim64.elf"), flash("sim32.elf")};
  for (const std::string& p : paths) ASSERT_EQ(context_addDriver(p.c_str()), 1);
  ctx.sectorSelect[1][5] = 0;
  ctx.sectorSelect[2][7] = 0;
  ctx.currentDriver = 2;
  ASSERT_EQ(context_removeDriver(0), 1);
  ASSERT_EQ(context_driverCount(), 2u);
  EXPECT_EQ(std::string(ctx.drivers[0]), paths[1]);
  EXPECT_EQ(std::string(ctx.drivers[1]), paths[2]);
  EXPECT_EQ(ctx.sectorCount[0], 64u);
  EXPECT_EQ(ctx.sectorCount[1], 32u);
  EXPECT_EQ(ctx.sectorSelect[0][5], 0u);
  EXPECT_EQ(ctx.sectorSelect[1][7], 0u);
  EXPECT_EQ(ctx.sectorCount[2], 0u);
  EXPECT_EQ(ctx.sectorSelect[2][0], 0u);
  EXPECT_EQ(ctx.currentDriver, 0u);

  while (context_driverCount() < CONTEXT_MAX_DRIVERS) ASSERT_EQ(context_addDriver(paths[0].c_str()), 1);
  EXPECT_EQ(context_addDriver(paths[0].c_str()), 0);
  EXPECT_EQ(last_error, ERR_NO_MORE_DRIVER);

  errors_reset();
  EXPECT_EQ(context_addDriver(flash("missing.elf").c_str()), 0);
  EXPECT_EQ(last_error, ERR_NO_MORE_DRIVER);  // the list is full before the file is looked at
}

TEST_F(DeviceContext, UnreadableDriverIsRefusedWithItsReason) {
  EXPECT_EQ(context_addDriver(flash("missing.elf").c_str()), 0);
  EXPECT_EQ(last_error, ERR_DRIVER_OPEN);
  EXPECT_EQ(context_driverCount(), 0u);
  errors_reset();
  EXPECT_EQ(context_addDriver(std::string(300, 'd').c_str()), 0);  // longer than a driver path
  EXPECT_EQ(last_error, ERR_DRIVER_OPEN);
}

TEST_F(DeviceContext, IndexAtTheDriverCountIsRefused) {
  // With 3 drivers and with the list full, index == count is beyond the list.
  for (const uint32_t n : {3u, CONTEXT_MAX_DRIVERS}) {
    SCOPED_TRACE(n);
    context_reset();
    while (context_driverCount() < n) ASSERT_EQ(context_addDriver(flash("sim64.elf").c_str()), 1);
    FlashAlgorithm algo{};
    uint32_t values[CONTEXT_SELECT_SIZE] = {};
    EXPECT_EQ(context_driverInfo(n, &algo), 0);
    EXPECT_EQ(context_setSelection(n, values, CONTEXT_SELECT_SIZE), 0);
    EXPECT_EQ(context_sectorCount(n), 0u);
    EXPECT_EQ(context_removeDriver(n), 0);
    EXPECT_EQ(context_driverCount(), n);
    EXPECT_EQ(last_error, 0);
    EXPECT_EQ(context_driverInfo(n - 1, &algo), 1);
    EXPECT_EQ(algo.deviceInfo.totalSize, 64u * 1024);
  }
}

TEST_F(DeviceContext, OffsetMayReachTheSectorCount) {
  ASSERT_EQ(context_setDevice("SIM-M3"), 1);
  EXPECT_EQ(context_setOffset(96), 1);
  EXPECT_EQ(ctx.programOffset, 96u);
  EXPECT_EQ(context_setOffset(97), 0);
  EXPECT_EQ(ctx.programOffset, 96u);
  EXPECT_EQ(last_error, 0);
}

TEST_F(DeviceContext, SelectionCopiesOnlyTheDriversSectors) {
  ASSERT_EQ(context_addDriver(flash("sim64.elf").c_str()), 1);
  uint32_t values[CONTEXT_SELECT_SIZE];
  std::fill(std::begin(values), std::end(values), 7u);
  ASSERT_EQ(context_setSelection(0, values, CONTEXT_SELECT_SIZE), 1);
  EXPECT_EQ(ctx.sectorSelect[0][63], 7u);
  EXPECT_EQ(ctx.sectorSelect[0][64], 0x01010101u);
  const uint32_t nine[3] = {9, 9, 9};
  ASSERT_EQ(context_setSelection(0, nine, 3), 1);  // a count below the sectors
  EXPECT_EQ(ctx.sectorSelect[0][2], 9u);
  EXPECT_EQ(ctx.sectorSelect[0][3], 7u);
}

TEST_F(DeviceContext, DriverWithMoreSectorsThanASelectionHolds) {
  ASSERT_EQ(context_setDevice("SIM-BIG"), 1);
  ASSERT_EQ(context_driverCount(), 1u);
  EXPECT_EQ(driver_sectorCount(flash("big.elf").c_str()), 1024u);
  EXPECT_EQ(ctx.sectorCount[0], CONTEXT_SELECT_SIZE);  // what the selection covers
  std::vector<uint32_t> values(2048, 0);
  ASSERT_EQ(context_setSelection(0, values.data(), 2048), 1);  // no write past the selection
  EXPECT_EQ(ctx.sectorSelect[0][CONTEXT_SELECT_SIZE - 1], 0u);
  EXPECT_EQ(ctx.sectorSelect[1][0], 0u);
  EXPECT_EQ(context_setOffset(1024), 1);
}

TEST_F(DeviceContext, ImageMustExist) {
  zufix::write_file(*dir_ + "/img.bin", "abc");
  EXPECT_EQ(context_setImage((*dir_ + "/img.bin").c_str()), 1);
  EXPECT_EQ(std::string(ctx.imageFile), *dir_ + "/img.bin");
  EXPECT_EQ(context_setImage((*dir_ + "/none.bin").c_str()), 0);
  EXPECT_EQ(context_setImage(std::string(300, 'i').c_str()), 0);
  EXPECT_EQ(std::string(ctx.imageFile), *dir_ + "/img.bin");
  EXPECT_EQ(last_error, 0);
}

TEST_F(DeviceContext, ReleaseForgetsTheDevice) {
  ASSERT_EQ(context_setDevice("SIM-M3"), 1);
  context_release();
  EXPECT_EQ(ctx.device, nullptr);
  EXPECT_EQ(device_get()->name, nullptr);
  context_release();

  // A second start of the context frees the device it held (the sanitizer build sees a leak).
  ASSERT_EQ(context_setDevice("SIM-M3"), 1);
  context_init();
  EXPECT_EQ(ctx.device, nullptr);
  EXPECT_EQ(device_get()->name, nullptr);
}

}  // namespace

namespace {

// Numbers of the device files: a value past 32 bits fails rather than wrapping
// round on its last decimal digit.
TEST(DeviceNumbers, LastDecimalDigitDoesNotWrap) {
  struct Case {
    const char* text;
    int ok;
    int32_t value;
  };
  const Case cases[] = {
      {"4294967295", 1, -1}, {"429496729", 1, 429496729}, {"4294967296", 0, 0},
      {"4294967299", 0, 0},  {"0x100000000", 0, 0},       {"0xFFFFFFFF", 1, -1},
  };
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(parse_number(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

}  // namespace
