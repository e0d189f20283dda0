// The Qt windows of the driver, built offscreen and grabbed for people to look
// at (build/testtmp/<test>/*.png); their controls carry the model's state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>
#include <thread>

#include "agdi/agdi_reset.h"
#include "agdi/agdi_state.h"
#include "agdi/project.h"
#include "agdi/settings.h"
#include "agdi/setup_model.h"
#include "agdi/ui.h"
#include "agdi/ui_qt.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"

// fontconfig keeps a process-wide cache it never frees; it is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

std::string shot_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string dir = std::string(TARVEX_TEST_TMP) + "/" + info->test_suite_name() + "." + info->name();
  std::filesystem::create_directories(dir);
  return dir;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    errors_reset();
    agdi_reset();
    ui_qt_ensureApplication();
  }
  void TearDown() override { agdi_reset(); }
};

TEST_F(DialogTest, SetupDialogPages) {
  const std::string dir = shot_dir();
  std::filesystem::create_directories(dir + "/Keil/ARM/Flash");
  std::filesystem::copy_file(std::string(AGDI_TARGET_DIR) + "/LM3S_TEST.FLM", dir + "/Keil/ARM/Flash/LM3S.FLM",
                              std::filesystem::copy_options::overwrite_existing);
  agdi_state_record& st = agdi_state();
  // First an entry the runner cannot use (a toolkit-format image).
  const std::string toolkit = std::string(TARVEX_BIN_DIR) + "/lm3s_96k_algo.elf";
  flm_add(st.flmPaths, toolkit.c_str());
  flm_add(st.flmPaths, (dir + "/Keil/ARM/Flash/LM3S.FLM").c_str());
  st.eraseMode = 1;
  st.verifyAfter = 1;
  setup_model model;
  QDialog* d = ui_qt_buildSetup(model, 1);
  EXPECT_EQ(d->windowTitle(), "Tarvex Target Driver Setup");
  auto* tabs = d->findChild<QTabWidget*>("tab5016");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(tabs->tabText(0), "Debug");
  EXPECT_EQ(tabs->tabText(1), "Flash Download");
  EXPECT_TRUE(d->findChild<QRadioButton*>("radio5003")->isChecked());
  EXPECT_TRUE(d->findChild<QCheckBox*>("check5018")->isChecked());
  auto* list = d->findChild<QTreeWidget*>("list5008");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "lm3s_96k_algo.elf");
  EXPECT_EQ(list->topLevelItem(0)->text(1), "Failed to parse flash driver file");
  EXPECT_EQ(list->topLevelItem(1)->text(1), "LM3S 96KB Flash (test)");
  EXPECT_EQ(list->topLevelItem(1)->text(4), "00000000H--00017FFFH");
  auto* remove = d->findChild<QPushButton*>("button5011");
  EXPECT_FALSE(remove->isEnabled());
  d->resize(720, 380);
  EXPECT_TRUE(d->grab().save(QString::fromStdString(dir + "/setup_flash.png")));
  // The unusable entry is removed from the dialog's list.
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_TRUE(remove->isEnabled());
  remove->click();
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "LM3S 96KB Flash (test)");
  EXPECT_EQ(flm_count(model.flmPaths), 1);

  tabs->setCurrentIndex(0);
  auto* adapter = d->findChild<QComboBox*>("combo5004");
  EXPECT_EQ(adapter->count(), 8);
  EXPECT_EQ(adapter->currentText(), "ZulinkEx");
  EXPECT_EQ(d->findChild<QComboBox*>("combo5005")->currentText(), "SWD");
  EXPECT_EQ(d->findChild<QComboBox*>("combo5002")->currentText(), "1MHz");
  EXPECT_EQ(d->findChild<QGroupBox*>("group5015")->title(), "SWD Device");
  EXPECT_TRUE(d->findChild<QCheckBox*>("check5013")->isChecked());
  EXPECT_TRUE(d->grab().save(QString::fromStdString(dir + "/setup_debug.png")));
  // Choosing the JTAG-only adapter moves the page to JTAG.
  adapter->setCurrentIndex(0);
  emit adapter->activated(0);
  EXPECT_EQ(d->findChild<QComboBox*>("combo5005")->currentText(), "JTAG");
  EXPECT_EQ(d->findChild<QGroupBox*>("group5015")->title(), "JTAG Device");
  delete d;
  // Nothing was accepted: the live settings kept their adapter.
  EXPECT_STREQ(agdi_state().settings.adapter.adapterName, "ZulinkEx");
}

TEST_F(DialogTest, PortBoxShowsOnlyThePortInForce) {
  // The partner's RB3064 allows SWD only; the JTAG-only Zulink then fits
  // neither port and the setting stays SWD.
  const std::string dir = shot_dir();
  const std::string bin = TARVEX_BIN_DIR;
  std::filesystem::create_directories(dir + "/Keil/ARM/BIN/Tarvex");
  FILE* f = std::fopen((dir + "/Keil/ARM/BIN/Tarvex/ZuConfig.xml").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "<?xml version=\"1.0\"?>\n<GlobalConfig><TOOLKIT_DIR>%s</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR>%s"
               "</TOOLKIT_CONFIG_DIR><TOOLKIT_FLASH_DIR>%s</TOOLKIT_FLASH_DIR></GlobalConfig>\n",
               bin.c_str(), bin.c_str(), bin.c_str());
  std::fclose(f);
  settings_setModuleFolder((dir + "/Keil/ARM/BIN/tarvex-agdi.so").c_str());
  ASSERT_EQ(config_loadDriver(), 1);
  driver_settings& live = agdi_state().settings;
  ASSERT_EQ(settings_setDevice(&live, "RB3064"), 1);
  ASSERT_EQ(live.adapter.port, PORT_SWD);
  setup_model model;
  QDialog* d = ui_qt_buildSetup(model, 0);
  auto* adapter = d->findChild<QComboBox*>("combo5004");
  auto* port = d->findChild<QComboBox*>("combo5005");
  auto* group = d->findChild<QGroupBox*>("group5015");
  ASSERT_EQ(adapter->currentText(), "ZulinkEx");
  EXPECT_EQ(port->currentText(), "SWD");
  adapter->setCurrentIndex(0);
  emit adapter->activated(0);  // Zulink
  EXPECT_EQ(model.settings.adapter.port, PORT_SWD);
  EXPECT_EQ(last_error, ERR_INVALID_PORT);
  ASSERT_EQ(port->count(), 1);
  EXPECT_EQ(port->currentIndex(), -1) << port->currentText().toStdString();
  EXPECT_EQ(group->title(), "SWD Device");
  EXPECT_TRUE(d->grab().save(QString::fromStdString(dir + "/no_port.png")));
  // Choosing the one port the box offers is refused the same way.
  emit port->activated(0);
  EXPECT_EQ(model.message, "device, adapter, & port mismatch !! Force set to SWD");
  EXPECT_EQ(port->currentIndex(), -1);
  // Back on an adapter that fits, the box shows the port again.
  adapter->setCurrentIndex(1);
  emit adapter->activated(1);
  EXPECT_EQ(port->currentText(), "SWD");
  delete d;
  devdb_reset();
  config_reset();
}

TEST_F(DialogTest, PickerListsTheInstalledAlgorithms) {
  const std::string dir = shot_dir();
  std::filesystem::create_directories(dir + "/Keil/ARM/Flash");
  std::filesystem::copy_file(std::string(AGDI_TARGET_DIR) + "/LM3S_TEST.FLM", dir + "/Keil/ARM/Flash/LM3S.FLM",
                              std::filesystem::copy_options::overwrite_existing);
  // A second file with the same description: the rows differ by file name.
  std::filesystem::copy_file(std::string(AGDI_TARGET_DIR) + "/LM3S_TEST.FLM", dir + "/Keil/ARM/Flash/LM3S_OLD.FLM",
                              std::filesystem::copy_options::overwrite_existing);
  project_setKeilRoot((dir + "/Keil/ARM/BIN/tarvex-agdi.so").c_str());
  setup_model model;
  std::memset(model.flmPaths, 0, sizeof model.flmPaths);
  QDialog* d = ui_qt_buildPicker(model);
  EXPECT_EQ(d->windowTitle(), "Add Programming Algorithm");
  auto* list = d->findChild<QTreeWidget*>("list5009");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_FALSE(list->isColumnHidden(0));
  EXPECT_GT(list->columnWidth(0), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(list->topLevelItem(i)->text(1), "LM3S 96KB Flash (test)");
    EXPECT_EQ(list->topLevelItem(i)->text(3), "96KB");
  }
  EXPECT_EQ(list->topLevelItem(0)->text(0), "LM3S.FLM");
  EXPECT_EQ(list->topLevelItem(1)->text(0), "LM3S_OLD.FLM");
  d->show();
  EXPECT_TRUE(d->grab().save(QString::fromStdString(dir + "/picker.png")));
  // OK adds the full path of the row chosen.
  list->setCurrentItem(list->topLevelItem(1));
  d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_STREQ(model.flmPaths[0], (dir + "/Keil/ARM/Flash/LM3S_OLD.FLM").c_str());
  EXPECT_STREQ(model.flmPaths[1], "");
  delete d;
}

TEST_F(DialogTest, ProgressWindowFollowsTheWorker) {
  const std::string dir = shot_dir();
  std::unique_ptr<ui_prompter> qt(ui_makeQt());
  ASSERT_NE(qt, nullptr);
  std::unique_ptr<progress_window> w(qt->createProgress(nullptr));
  bool up = false, down = false;
  std::thread worker;
  w->runModal(
      [&] {
        up = true;
        worker = std::thread([&] {
          w->post(PROGRESS_SHOW, 100, nullptr);
          w->post(PROGRESS_TITLE, 0, "Flash Loading: ");
          w->post(PROGRESS_POS, 40, nullptr);
          w->postClose();
        });
      },
      [&] { down = true; });
  worker.join();
  EXPECT_TRUE(up);
  EXPECT_TRUE(down);
  w->post(PROGRESS_POS, 50, nullptr);  // after the close: dropped
  QApplication::processEvents();
}

}  // namespace
