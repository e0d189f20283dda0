// The configuration dialog through WinRDI_Config: the host answers the modal
// run, looks at the widgets and saves a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "rdi_host.h"

// Font lookup keeps caches that it never frees; those are not the driver's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// One application for the process, never torn down (as a host's lives until exit).
void ensure_app() {
  static int argc = 1;
  static char name[] = "host";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  (void)app;
}

QComboBox* combo(QDialog* d, int id) { return d->findChild<QComboBox*>(QStringLiteral("id%1").arg(id)); }
QCheckBox* check(QDialog* d, int id) { return d->findChild<QCheckBox*>(QStringLiteral("id%1").arg(id)); }
QTreeWidget* tree(QDialog* d) { return d->findChild<QTreeWidget*>(QStringLiteral("id3003")); }

void screenshot(QDialog* d, const char* name) {
  const std::string dir = std::string(TARVEX_BIN_DIR) + "/../screenshots";
  std::filesystem::create_directories(dir);
  d->adjustSize();
  d->grab().save(QString::fromStdString(dir + "/" + name + ".png"));
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RdiDialog, StartUpDefaultsWithoutConfigIni) {
  ensure_app();
  rdihost::RdiHost host;
  host.add_chip({"TESTM3"});
  ASSERT_TRUE(host.load());
  int runs = 0;
  host.on_dialog = [&](void* p, const char* name) {
    ++runs;
    EXPECT_STREQ(name, "CDialogConfig");
    auto* d = static_cast<QDialog*>(p);
    EXPECT_EQ(d->windowTitle(), "Tarvex RDI Configuration");
    EXPECT_EQ(combo(d, 1060)->currentText(), "ZulinkEx");
    EXPECT_EQ(combo(d, 1060)->count(), 8);
    EXPECT_EQ(combo(d, 1064)->currentText(), "1MHz");
    EXPECT_EQ(combo(d, 1065)->count(), 2);
    EXPECT_EQ(combo(d, 1065)->currentText(), "SWD");
    EXPECT_EQ(combo(d, 1066)->currentText(), "Auto Detect");
    EXPECT_TRUE(check(d, 3004)->isChecked());
    EXPECT_TRUE(check(d, 3005)->isChecked());
    QTreeWidgetItem* root = tree(d)->topLevelItem(0);
    EXPECT_EQ(root->text(0), "Device");
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(tree(d)->currentItem(), nullptr);
    EXPECT_EQ(tree(d)->findItems("TESTM3", Qt::MatchRecursive | Qt::MatchExactly).size(), 1);
    screenshot(d, "rdi_config");
    return int(QDialog::Rejected);
  };
  EXPECT_EQ(host.Config(nullptr, nullptr), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(std::filesystem::exists(host.config_ini()));
}

TEST(RdiDialog, UnknownStoredAdapterShowsTheFirstRowAndOkSavesIt) {
  ensure_app();
  rdihost::RdiHost host;
  host.add_chip({"TESTM3"});
  host.write_config("[Device]\nDevice=TESTM3\n[Adapter]\nAdapterName=NoSuchAdapter\nMaxClock=300000\n"
                    "[Debug]\nDebugPort=SWD\nResetMode=1\nIfCacheRom=1\nIfPostRun=0\n");
  ASSERT_TRUE(host.load());
  host.on_dialog = [&](void* p, const char*) {
    auto* d = static_cast<QDialog*>(p);
    EXPECT_EQ(combo(d, 1060)->currentText(), "Zulink");
    EXPECT_EQ(combo(d, 1065)->count(), 1);
    EXPECT_EQ(combo(d, 1065)->currentText(), "JTAG");
    EXPECT_EQ(combo(d, 1064)->currentText(), "300KHz");
    EXPECT_EQ(combo(d, 1066)->currentText(), "Soft Core");
    EXPECT_FALSE(check(d, 3004)->isChecked());
    EXPECT_FALSE(check(d, 3005)->isChecked());
    EXPECT_NE(tree(d)->currentItem(), nullptr);
    if (tree(d)->currentItem() != nullptr) {
      EXPECT_EQ(tree(d)->currentItem()->text(0), "TESTM3");
    }
    return int(QDialog::Accepted);
  };
  EXPECT_EQ(host.Config(nullptr, nullptr), 0);
  const std::string ini = read_text(host.config_ini());
  for (const char* line : {"Device=TESTM3", "AdapterName=Zulink", "MaxClock=300000", "DebugPort=JTAG", "ResetMode=1",
                           "IfCacheRom=1", "IfPostRun=0"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
}

TEST(RdiDialog, ChangingTheAdapterTakesItsClockAndPorts) {
  ensure_app();
  rdihost::RdiHost host;
  host.add_chip({"TESTM3"});
  ASSERT_TRUE(host.load());
  host.on_dialog = [&](void* p, const char*) {
    auto* d = static_cast<QDialog*>(p);
    combo(d, 1060)->setCurrentText("Olimex-OpenOCD");
    EXPECT_EQ(combo(d, 1064)->currentText(), "300KHz");
    EXPECT_EQ(combo(d, 1065)->currentText(), "JTAG");
    combo(d, 1060)->setCurrentText("ZulinkEx");
    combo(d, 1065)->setCurrentText("JTAG");
    combo(d, 1064)->setCurrentText("2MHz");
    combo(d, 1066)->setCurrentIndex(0);
    QTreeWidgetItem* chip = tree(d)->findItems("TESTM3", Qt::MatchRecursive | Qt::MatchExactly).value(0);
    EXPECT_NE(chip, nullptr);
    tree(d)->setCurrentItem(chip);
    check(d, 3004)->click();
    return int(QDialog::Accepted);
  };
  EXPECT_EQ(host.Config(nullptr, nullptr), 0);
  const std::string ini = read_text(host.config_ini());
  for (const char* line : {"Device=TESTM3", "AdapterName=ZulinkEx", "MaxClock=2000000", "DebugPort=JTAG", "ResetMode=0",
                           "IfCacheRom=1", "IfPostRun=1"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
}

}  // namespace
