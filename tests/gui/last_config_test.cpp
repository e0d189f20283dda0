// The last-configuration file: written from the context, read back into it, and
// carried over a restart of the dialog.
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "gui_fixture.h"
#include "lowlevel/errors.h"
#include "platform/paths.h"
#include "zuflash/device_context.h"
#include "zuflash/gui/last_config.h"
#include "zuflash/gui/main_dialog.h"
#include "zuflash/gui/page_command.h"
#include "zuflash/gui/page_config.h"
#include "zuflash/gui/widget_ids.h"

namespace {

using LastConfig = GuiTest;

std::string ini_path() { return std::string(install_dir) + LAST_CONFIG_FILE; }

TEST_F(LastConfig, WrittenChoicesComeBack) {
  const std::string image = *dir_ + "/image.bin";
  zufix::write_file(image, "x");
  ASSERT_EQ(context_setDevice("SIM-3LDR"), 1);
  ASSERT_EQ(context_setAdapter("ZulinkEx"), 1);
  zuflash_context.setting.clock = 500000;
  ASSERT_EQ(context_setPort(PORT_JTAG), 1);
  context_removeDriver(2);
  zuflash_context.autoErase = 0;
  zuflash_context.autoVerify = 1;
  zuflash_context.postRun = 0;
  ASSERT_EQ(context_setImage(image.c_str()), 1);
  zuflash_context.sectorSelect[0][5] = 0;
  zuflash_context.sectorSelect[1][63] = 0;
  ASSERT_EQ(context_setOffset(3), 1);
  const device_context before = zuflash_context;

  EXPECT_EQ(last_config_path(), ini_path()) << "a writable program folder holds the file";
  ASSERT_EQ(last_config_write(ini_path()), 1);
  const std::string text = zufix::read_file(ini_path());
  for (const char* line : {"DeviceName=SIM-3LDR\n", "MaxClock=500000\n", "Port=JTAG\n", "AdapterName=ZulinkEx\n",
                           "prgFlashOffset=3\n", "AutoErase=0\n", "DriverNum=2\n", "[Sectors1]\n", "SectorNum=64\n",
                           "Sector005=0\n", "Sector004=1\n", "Sector063=0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("=16843009"), std::string::npos) << "selections are written as 0 or 1";
  EXPECT_NE(text.find("DriverFile1=" + flash("sim64.elf") + "\n"), std::string::npos);

  init_at(*dir_);
  std::string device;
  ASSERT_EQ(last_config_read(ini_path(), &device), 1);
  EXPECT_EQ(device, "SIM-3LDR");
  const device_context& after = zuflash_context;
  EXPECT_STREQ(after.setting.adapterName, "ZulinkEx");
  EXPECT_EQ(after.setting.clock, 500000u);
  EXPECT_EQ(after.setting.port, PORT_JTAG);
  EXPECT_EQ(after.autoErase, 0u);
  EXPECT_EQ(after.autoVerify, 1u);
  EXPECT_EQ(after.postRun, 0u);
  EXPECT_STREQ(after.imageFile, image.c_str());
  EXPECT_EQ(after.programOffset, 3u);
  ASSERT_EQ(context_driverCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_STREQ(after.drivers[i], before.drivers[i]);
    for (uint32_t j = 0; j < after.sectorCount[i]; ++j)
      EXPECT_EQ(after.sectorSelect[i][j] != 0, before.sectorSelect[i][j] != 0) << i << "/" << j;
  }
}

TEST_F(LastConfig, PartialFiles) {
  const std::string path = ini_path();
  // No adapter name: nothing else is read.
  zufix::write_file(path, "[Adapter]\nAdapterName=\nMaxClock=300000\n[Context]\nAutoErase=0\n");
  EXPECT_EQ(last_config_read(path, nullptr), 0);
  EXPECT_EQ(zuflash_context.setting.clock, 1000000u);
  EXPECT_EQ(zuflash_context.autoErase, 1u);

  // Port missing means JTAG; clock 0 keeps the adapter's with error 3; flags default to 1.
  zufix::write_file(path, "[Adapter]\nAdapterName=ZulinkEx\n[Device]\nDeviceName=SIM-M3\n");
  EXPECT_EQ(last_config_read(path, nullptr), 1);
  EXPECT_EQ(zuflash_context.setting.port, PORT_JTAG);
  EXPECT_EQ(zuflash_context.setting.clock, 1000000u);
  EXPECT_EQ(last_error, ERR_INVALID_ADAPTER_CLOCK);
  EXPECT_EQ(zuflash_context.autoVerify, 1u);
  EXPECT_EQ(context_driverCount(), 0u) << "DriverNum missing: the device's drivers are removed";

  // Two drivers named, only the first given: one driver, the second section unused.
  init_at(*dir_);
  zufix::write_file(path, "[Adapter]\nAdapterName=ZulinkEx\n[Context]\nDriverNum=2\nDriverFile0=" + flash("sim32.elf") +
                              "\n[Sectors0]\nSectorNum=32\nSector001=0\n[Sectors1]\nSectorNum=32\nSector002=0\n");
  ASSERT_EQ(last_config_read(path, nullptr), 1);
  ASSERT_EQ(context_driverCount(), 1u);
  EXPECT_EQ(zuflash_context.sectorSelect[0][0], 0u) << "a sector not in the file starts unselected";
  EXPECT_EQ(zuflash_context.sectorSelect[0][1], 0u);
  EXPECT_EQ(zuflash_context.sectorSelect[0][2], 0u);

  // A driver file that no longer loads: the next one keeps its own sector choices.
  init_at(*dir_);
  std::string sectors1 = "[Sectors1]\nSectorNum=32\n";
  for (int j = 0; j < 32; ++j) sectors1 += "Sector" + std::string(j < 10 ? "00" : "0") + std::to_string(j) + "=" + (j == 7 ? "0" : "1") + "\n";
  zufix::write_file(path, "[Adapter]\nAdapterName=ZulinkEx\n[Context]\nDriverNum=2\nDriverFile0=" + flash("gone.elf") +
                              "\nDriverFile1=" + flash("sim32.elf") + "\n[Sectors0]\nSectorNum=32\n" + sectors1);
  ASSERT_EQ(last_config_read(path, nullptr), 1);
  ASSERT_EQ(context_driverCount(), 1u);
  EXPECT_EQ(zuflash_context.sectorSelect[0][6], 1u);
  EXPECT_EQ(zuflash_context.sectorSelect[0][7], 0u);
}

// Closing on a full disk: the file of the last run stays whole (a cut one would
// read back with its later sectors unselected), and the user is told.
TEST_F(LastConfig, FullDiskKeepsTheOldFileWholeAndSaysSo) {
  ASSERT_EQ(context_setDevice("SIM-3LDR"), 1);
  ASSERT_EQ(last_config_write(ini_path()), 1);
  const std::string old = zufix::read_file(ini_path());
  ASSERT_GT(old.size(), 1024u);
  {
    CMainDlg dlg;
    main_dialog = &dlg;
    zuflash_context.sectorSelect[2][31] = 0;  // this run's choice, in the file's last section
    // Room for 1 KB on the disk: the kernel refuses what a write puts beyond it.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit full{1024, before.rlim_max};
    const auto signal_before = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    find_id<QPushButton>(&dlg, 1)->click();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, signal_before);
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << "the dialog closes all the same";
    main_dialog = nullptr;
  }
  EXPECT_EQ(zufix::read_file(ini_path()), old);
  ASSERT_EQ(prompter_.informed.size(), 1);
  EXPECT_TRUE(prompter_.informed[0].startsWith(
      QString::fromStdString("ZuFlash Info|The settings could not be saved in " + ini_path() + ": ")))
      << prompter_.informed[0].toStdString();
  for (const auto& e : std::filesystem::directory_iterator(*dir_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".zuflashLastConfig")) << e.path() << " left behind";

  // With room again the same close writes this run's choice.
  init_at(*dir_);
  {
    CMainDlg dlg;
    main_dialog = &dlg;
    zuflash_context.sectorSelect[2][31] = 0;
    find_id<QPushButton>(&dlg, 1)->click();
    main_dialog = nullptr;
  }
  EXPECT_EQ(prompter_.informed.size(), 1);
  init_at(*dir_);
  ASSERT_EQ(last_config_read(ini_path(), nullptr), 1);
  EXPECT_EQ(zuflash_context.sectorSelect[2][31], 0u);
  EXPECT_EQ(zuflash_context.sectorSelect[2][30], 1u);
}

TEST_F(LastConfig, ChoicesSurviveARestartOfTheDialog) {
  {
    CMainDlg dlg;
    main_dialog = &dlg;
    auto* adapters = find_id<QComboBox>(dlg.pageConfig(), 1007);
    const int zulink = adapters->findText("Zulink");
    adapters->setCurrentIndex(zulink);
    emit adapters->activated(zulink);
    ASSERT_EQ(context_setDevice("SIM-M3"), 1);
    find_id<QPushButton>(&dlg, 1)->click();
    main_dialog = nullptr;
  }
  init_at(*dir_);
  CMainDlg dlg;
  main_dialog = &dlg;
  EXPECT_EQ(find_id<QComboBox>(dlg.pageConfig(), 1007)->currentText(), "Zulink");
  EXPECT_EQ(find_id<QComboBox>(dlg.pageConfig(), 1008)->currentText(), "JTAG");
  EXPECT_EQ(find_id<QComboBox>(dlg.pageConfig(), 1003)->currentText(), "300KHz");
  EXPECT_EQ(dlg.pageConfig()->deviceTree()->currentItem()->text(0), "SIM-M3");
  EXPECT_EQ(dlg.pageConfig()->driverList()->topLevelItemCount(), 1);
  main_dialog = nullptr;
}

}  // namespace
