// The configuration and command pages and the algorithm picker, on a temporary
// installation (device database and flash drivers of tests/zuflash/fixture.h).
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <sys/stat.h>

#include <filesystem>

#include "gui_fixture.h"
#include "lowlevel/errors.h"
#include "zuflash/device_context.h"
#include "zuflash/gui/check_list_ctrl.h"
#include "zuflash/gui/color_static.h"
#include "zuflash/gui/flash_algo_pop.h"
#include "zuflash/gui/main_dialog.h"
#include "zuflash/gui/page_command.h"
#include "zuflash/gui/page_config.h"
#include "zuflash/gui/tab_sheet.h"
#include "zuflash/gui/widget_ids.h"

namespace {

namespace fs = std::filesystem;

QStringList combo_texts(QComboBox* combo) {
  QStringList out;
  for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
  return out;
}

QStringList row_texts(QTreeWidget* list, int row) {
  QStringList out;
  for (int c = 0; c < list->columnCount(); ++c) out << list->topLevelItem(row)->text(c);
  return out;
}

// A line between rows 1 and 2 and between the first two columns, drawn in the
// palette's "mid" colour, as a grid of the list shows it.
bool shows_grid_lines(QTreeWidget* list) {
  if (list->topLevelItemCount() < 3) return false;
  const QImage image = list->viewport()->grab().toImage();
  const QRgb mid = list->palette().color(QPalette::Mid).rgb();
  const QRect row = list->visualItemRect(list->topLevelItem(1));
  int across = 0, down = 0;
  for (int x = 0; x < row.width(); ++x) across += image.pixel(x, row.bottom()) == mid;
  for (int y = row.top(); y < row.bottom(); ++y) down += image.pixel(list->columnWidth(0) - 1, y) == mid;
  return across > row.width() * 9 / 10 && down >= row.height() - 2;
}

QTreeWidgetItem* find_item(QTreeWidget* tree, const QString& text) {
  const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found[0];
}

// A main dialog over the installation, with the pages reached by their ids.
class Pages : public GuiTest {
 protected:
  static void SetUpTestSuite() {
    GuiTest::SetUpTestSuite();
    const std::string f = *dir_ + "/flash/";
    zufix::write_driver(f + "k32.elf", 0x08000000, 32 * 1024, {{0x400, 0}}, "32 KB of 1 KB");
    zufix::write_driver(f + "mixed.elf", 0, 128 * 1024, {{0x1000, 0}, {0x8000, 0x8000}}, "mixed 100% %s %n");
    zufix::write_driver(f + "nosect.elf", 0, 64 * 1024, {}, "no sectors");
    zufix::write_driver(f + "tiny.elf", 0, 100, {{100, 0}}, "tiny");
  }
  void open() {
    dlg = new CMainDlg;
    main_dialog = dlg;
    config = dlg->pageConfig();
    command = dlg->pageCommand();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
  }
  void TearDown() override {
    delete dlg;
    GuiTest::TearDown();
  }
  void showCommandPage() {
    dlg->tabSheet()->setCurrentWidget(command);
    QApplication::processEvents();
  }
  // A control of the page that holds it (the pages use some ids both).
  template <typename W>
  W* id(int n) const {
    W* w = find_id<W>(config, n);
    return w != nullptr ? w : find_id<W>(command, n);
  }
  template <typename W>
  W* cmd(int n) const {
    return find_id<W>(command, n);
  }
  // Only `paths` as the context's drivers.
  static void set_drivers(std::initializer_list<std::string> paths) {
    while (context_driverCount() > 0) context_removeDriver(0);
    for (const std::string& p : paths) ASSERT_EQ(context_addDriver(p.c_str()), 1) << p;
  }
  QString status() const { return dlg->statusLine()->text(); }

  CMainDlg* dlg = nullptr;
  CPageConfig* config = nullptr;
  CPageCommand* command = nullptr;
};

TEST_F(Pages, ConfigPageStartsFromTheDefaultsWithoutAFile) {
  open();
  EXPECT_EQ(id<QComboBox>(1007)->currentText(), "ZulinkEx");
  EXPECT_EQ(id<QComboBox>(1003)->currentText(), "1MHz");
  EXPECT_EQ(id<QComboBox>(1008)->currentText(), "SWD");
  EXPECT_EQ(combo_texts(id<QComboBox>(1003)), QStringList({"2MHz", "1MHz", "500KHz", "300KHz", "100KHz"}));
  EXPECT_EQ(zuflash_context.device, nullptr);
  EXPECT_EQ(config->driverList()->topLevelItemCount(), 0);
  EXPECT_EQ(id<QLabel>(1026)->text(), "Vendor:");
}

TEST_F(Pages, DeviceTreeListsTheDatabaseAndAppliesADevice) {
  fs::create_directories(*dir_ + "/config/devices/.hidden");
  zufix::write_file(*dir_ + "/config/devices/Sim/UPPER.XML", "<x/>");
  zufix::write_file(*dir_ + "/config/devices/Sim/notes.txt", "x");
  zufix::write_file(*dir_ + "/config/devices/.hidden/SIM-M3.xml", "<x/>");
  open();
  QTreeWidget* tree = config->deviceTree();
  QTreeWidgetItem* root = tree->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0), "Device");
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->child(0)->text(0), "Other");
  QTreeWidgetItem* sim = root->child(1);
  QStringList chips;
  for (int i = 0; i < sim->childCount(); ++i) chips << sim->child(i)->text(0);
  EXPECT_EQ(chips, QStringList({"SIM-3LDR", "SIM-BADLDR", "SIM-BIG", "SIM-M0", "SIM-M3", "UPPER"}));

  tree->setCurrentItem(sim);  // a folder: nothing
  EXPECT_EQ(zuflash_context.device, nullptr);
  tree->setCurrentItem(find_item(tree, "SIM-3LDR"));
  ASSERT_NE(zuflash_context.device, nullptr);
  EXPECT_EQ(id<QLabel>(1026)->text(), "Vendor: Sim");
  EXPECT_EQ(id<QLabel>(1027)->text(), "Device:  SIM-3LDR");
  EXPECT_EQ(id<QLabel>(1028)->text(), "RAM Start: 0x20000000");
  EXPECT_EQ(id<QLabel>(1029)->text(), "RAM Size:  0x00008000");
  EXPECT_EQ(config->driverList()->topLevelItemCount(), 3);
  EXPECT_EQ(row_texts(config->driverList(), 0), QStringList({"sim flash", "96K", "00000000H - 00018000H"}));
  screenshot(dlg, "config_page_device");

  tree->setCurrentItem(find_item(tree, "SIM-M3"));
  tree->setCurrentItem(find_item(tree, "SIM-3LDR"));
  EXPECT_EQ(context_driverCount(), 3u);
  context_removeDriver(0);
  tree->setCurrentItem(root);
  tree->setCurrentItem(find_item(tree, "SIM-3LDR"));
  EXPECT_EQ(context_driverCount(), 2u) << "the device applied last is not applied again";
}

// After a device whose file fails to load, the device chosen before it can be
// chosen again, and is applied again.
TEST_F(Pages, ChoosingTheDeviceBeforeABrokenOneAppliesItAgain) {
  const std::string broken = *dir_ + "/config/devices/Broken";
  zufix::write_file(broken + "/SIM-BROKEN.xml", "<Device><Name>SIM-BROKEN</Name></Device>");
  open();
  QTreeWidget* tree = config->deviceTree();
  tree->setCurrentItem(find_item(tree, "SIM-3LDR"));
  ASSERT_NE(zuflash_context.device, nullptr);
  tree->setCurrentItem(find_item(tree, "SIM-BROKEN"));
  EXPECT_EQ(zuflash_context.device, nullptr);
  EXPECT_NE(status(), "");
  EXPECT_EQ(dlg->statusLine()->textColour, COLOR_ERROR);

  tree->setCurrentItem(find_item(tree, "SIM-3LDR"));
  ASSERT_NE(zuflash_context.device, nullptr) << "the earlier device is applied again";
  EXPECT_STREQ(zuflash_context.setting.deviceName, "SIM-3LDR");
  EXPECT_EQ(context_driverCount(), 3u);
  EXPECT_EQ(config->driverList()->topLevelItemCount(), 3);
  EXPECT_EQ(status(), "");
  fs::remove_all(broken);
}

// After a device file that does not load, the page shows what is in force: no
// device, and this choice's own reason, not the failure of an earlier operation.
TEST_F(Pages, BrokenDeviceFileShowsItsOwnReasonAndNoDevice) {
  const std::string broken = *dir_ + "/config/devices/Broken";
  zufix::write_file(broken + "/SIM-BROKEN.xml", "<Device><Name>SIM-BROKEN</Name></Device>");
  gui_operations.blankcheck = [](const flash_progress*) { return error_overwrite(ERR_BLANK_CHECK); };
  open();
  QTreeWidget* tree = config->deviceTree();
  tree->setCurrentItem(find_item(tree, "SIM-3LDR"));
  ASSERT_NE(zuflash_context.device, nullptr);
  cmd<QPushButton>(1006)->click();
  ASSERT_TRUE(wait_for([this] { return dlg->idle == 1; }));
  EXPECT_EQ(status(), "Flash not Blank !!!");

  tree->setCurrentItem(find_item(tree, "SIM-BROKEN"));
  EXPECT_EQ(zuflash_context.device, nullptr);
  EXPECT_EQ(status(), QString(error_text(ERR_DEBUG_SETTING)));
  EXPECT_EQ(dlg->statusLine()->textColour, COLOR_ERROR);
  EXPECT_EQ(QStringList({id<QLabel>(1026)->text(), id<QLabel>(1027)->text(), id<QLabel>(1028)->text(),
                         id<QLabel>(1029)->text()}),
            QStringList({"Vendor:", "Device:", "RAM Start: ", "RAM Size: "}))
      << "no device in force";
  // The operations agree with the page.
  gui_operations_reset();
  cmd<QPushButton>(1018)->click();
  ASSERT_TRUE(wait_for([this] { return dlg->idle == 1; }));
  EXPECT_EQ(status(), QString(error_text(ERR_DEVICE_NOT_FOUND)));
  fs::remove_all(broken);
}

TEST_F(Pages, AdapterChoiceSetsPortsClockAndDriverButtons) {
  open();
  QComboBox* adapters = id<QComboBox>(1007);
  QComboBox* ports = id<QComboBox>(1008);
  auto choose = [&](QComboBox* combo, const QString& text) {
    const int i = combo->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    combo->setCurrentIndex(i);
    emit combo->activated(i);
  };
  choose(adapters, "Zulink");
  EXPECT_EQ(combo_texts(ports), QStringList({"JTAG"}));
  EXPECT_EQ(id<QComboBox>(1003)->currentText(), "300KHz");
  EXPECT_EQ(zuflash_context.setting.port, PORT_JTAG);
  EXPECT_EQ(zuflash_context.setting.clock, 300000u);

  choose(adapters, "Mar-Lin");
  EXPECT_FALSE(id<QPushButton>(1042)->isEnabled());
  EXPECT_FALSE(id<QPushButton>(1043)->isEnabled());
  choose(adapters, "ZulinkEx");
  EXPECT_TRUE(id<QPushButton>(1042)->isEnabled());
  EXPECT_EQ(combo_texts(ports), QStringList({"SWD", "JTAG"}));

  choose(id<QComboBox>(1003), "100KHz");
  EXPECT_EQ(zuflash_context.setting.clock, 100000u);
  choose(ports, "SWD");
  EXPECT_EQ(zuflash_context.setting.port, PORT_SWD);
  EXPECT_EQ(zuflash_context.setting.clock, 1000000u) << "a port choice restores the adapter's clock";

  // An SWD-only device refuses JTAG: shown in red at once.
  ASSERT_EQ(context_setDevice("SIM-M0"), 1);
  choose(ports, "JTAG");
  EXPECT_EQ(status(), QString(error_text(ERR_INVALID_PORT)));
  EXPECT_EQ(dlg->statusLine()->textColour, COLOR_ERROR);
  EXPECT_EQ(zuflash_context.setting.port, PORT_SWD);
}

TEST_F(Pages, DriverListTextsAddAndRemove) {
  set_drivers({flash("k32.elf"), flash("big.elf"), flash("tiny.elf")});
  open();
  QTreeWidget* list = config->driverList();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(row_texts(list, 0), QStringList({"32 KB of 1 KB", "32K", "08000000H - 08008000H"}));
  EXPECT_EQ(row_texts(list, 1)[1], "1M");
  EXPECT_EQ(row_texts(list, 2)[1], "100B");

  list->clearSelection();
  list->topLevelItem(0)->setSelected(true);
  list->topLevelItem(2)->setSelected(true);
  id<QPushButton>(1043)->click();
  ASSERT_EQ(context_driverCount(), 1u);
  EXPECT_EQ(std::string(zuflash_context.drivers[0]), flash("big.elf"));
  EXPECT_EQ(list->topLevelItemCount(), 1);

  // Add: the picker's first row, joined to the flash folder.
  prompter_.onExec = [](QDialog&) { return int(QDialog::Accepted); };
  id<QPushButton>(1042)->click();
  ASSERT_EQ(context_driverCount(), 2u);
  EXPECT_EQ(fs::path(zuflash_context.drivers[1]).filename(), "big.elf");
  EXPECT_EQ(list->topLevelItemCount(), 2);
}

TEST_F(Pages, PickerListsAlgorithmFilesOfTheFlashFolder) {
  const std::string f = zufix::temp_dir("gui-picker");
  zufix::write_driver(f + "/lm3s.elf", 0, 98304, {{1024, 0}}, "LM3S 96kB Flash");
  zufix::write_driver(f + "/CAPS.ELF", 0, 2 * 1024 * 1024, {{4096, 0}}, "100% %s %n");
  zufix::write_driver(f + "/sub/nested.elf", 0, 2048, {{1024, 0}}, "nested");
  zufix::write_driver(f + "/.hidden/h.elf", 0, 2048, {{1024, 0}}, "hidden");
  zufix::write_file(f + "/garbage.elf", "not an ELF file");
  zufix::write_file(f + "/x.elf.bak", "x");
  zufix::write_file(f + "/readme.txt", "x");

  CFlashAlgoPOP picker(nullptr, QString::fromStdString(f));
  EXPECT_EQ(picker.windowTitle(), "Add Flash Algorithm");
  EXPECT_EQ(picker.names, QStringList({"CAPS.ELF", "garbage.elf", "lm3s.elf", "sub/nested.elf"}));
  QTreeWidget* list = picker.list();
  ASSERT_EQ(list->topLevelItemCount(), 4);
  EXPECT_EQ(row_texts(list, 0), QStringList({"100% %s %n", "2M"}));
  EXPECT_EQ(row_texts(list, 1), QStringList({"", ""}));
  EXPECT_EQ(row_texts(list, 2), QStringList({"LM3S 96kB Flash", "96K"}));
  EXPECT_EQ(last_error, 0) << "a file that is no algorithm is only shown empty";
  EXPECT_EQ(picker.chosenName(), "CAPS.ELF") << "Add without touching the list takes the first row";
  list->setCurrentItem(list->topLevelItem(3));
  EXPECT_EQ(picker.chosenName(), "sub/nested.elf");
  picker.resize(320, 220);
  screenshot(&picker, "algorithm_picker");
  EXPECT_TRUE(shows_grid_lines(list));

  CFlashAlgoPOP empty(nullptr, QString::fromStdString(f + "/missing"));
  EXPECT_EQ(empty.list()->topLevelItemCount(), 0);
  EXPECT_EQ(empty.chosenName(), "") << "an empty list offers no choice";
}

struct rows_case {
  const char* driver;
  int rows;
  QStringList row1;
};

TEST_F(Pages, SectorMapFollowsTheDriverGeometry) {
  const rows_case cases[] = {
      {"k32.elf", 32, {"  1", "0x08000400", "0x400"}},
      {"mixed.elf", 11, {"  1", "0x00001000", "0x1000"}},
      {"nosect.elf", 0, {}},
      {"big.elf", 512, {"  1", "0x00000400", "0x400"}},
  };
  open();
  for (const rows_case& c : cases) {
    set_drivers({flash(c.driver)});
    command->refresh();
    CCheckListCtrl* list = command->sectorList();
    ASSERT_EQ(list->topLevelItemCount(), c.rows) << c.driver;
    if (c.rows > 0) {
      EXPECT_EQ(row_texts(list, 1), c.row1) << c.driver;
    }
  }
  set_drivers({flash("mixed.elf")});
  command->refresh();
  EXPECT_EQ(row_texts(command->sectorList(), 8), QStringList({"  8", "0x00008000", "0x8000"}));
  EXPECT_EQ(row_texts(command->sectorList(), 10), QStringList({" 10", "0x00018000", "0x8000"}));
}

TEST_F(Pages, SectorChecksDriveTheSelectionAndTheEraseType) {
  set_drivers({flash("sim32.elf"), flash("k32.elf")});
  open();
  showCommandPage();
  CCheckListCtrl* list = command->sectorList();
  ASSERT_EQ(list->topLevelItemCount(), 32);
  EXPECT_EQ(zuflash_context.eraseType, ERASE_CHIP);

  // A user's click on row 3's box.
  list->scrollToItem(list->topLevelItem(3));
  const QRect r = list->visualItemRect(list->topLevelItem(3));
  const QPoint box(r.left() + list->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 4, r.center().y());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box);
  EXPECT_EQ(zuflash_context.sectorSelect[0][3], 0u);
  EXPECT_EQ(zuflash_context.eraseType, ERASE_SECTORS);
  EXPECT_EQ(list->headCtrl()->image(), CHECK_STATE_UNCHECKED);
  screenshot(dlg, "command_page_sectors");
  list->topLevelItem(3)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(zuflash_context.sectorSelect[0][3], 1u);
  EXPECT_EQ(zuflash_context.eraseType, ERASE_CHIP);

  // The second driver in the combo becomes the current one and lists its sectors.
  QComboBox* combo = cmd<QComboBox>(1008);
  EXPECT_EQ(combo_texts(combo), QStringList({"sim flash", "32 KB of 1 KB"}));
  combo->setCurrentIndex(1);
  emit combo->activated(1);
  EXPECT_EQ(zuflash_context.currentDriver, 1u);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "0x08000000");
  list->headCtrl()->onItemClick(0);  // checked -> all unchecked
  for (uint32_t j = 0; j < 32; ++j) ASSERT_EQ(zuflash_context.sectorSelect[1][j], 0u) << j;
  EXPECT_EQ(zuflash_context.eraseType, ERASE_CHIP) << "all of one driver and none of the other";
}

TEST_F(Pages, EraseTypeFromTheSelections) {
  struct erase_case {
    const char* what;
    std::vector<std::vector<int>> select;  // per driver: sectors cleared (-1: all)
    uint32_t type;
  };
  const erase_case cases[] = {
      {"one driver, all", {{}}, ERASE_CHIP},
      {"one driver, none", {{-1}}, ERASE_CHIP},
      {"one driver, first off", {{0}}, ERASE_SECTORS},
      {"one driver, last off", {{31}}, ERASE_SECTORS},
      {"all, all", {{}, {}}, ERASE_CHIP},
      {"all, none", {{}, {-1}}, ERASE_CHIP},
      {"none, all", {{-1}, {}}, ERASE_SECTORS},
      {"all, some", {{}, {5}}, ERASE_SECTORS},
  };
  open();
  for (const erase_case& c : cases) {
    set_drivers({});
    for (size_t i = 0; i < c.select.size(); ++i) {
      ASSERT_EQ(context_addDriver(flash("sim32.elf").c_str()), 1);
      for (int j : c.select[i]) {
        if (j < 0) std::fill_n(zuflash_context.sectorSelect[i], CONTEXT_SELECT_SIZE, 0u);
        else zuflash_context.sectorSelect[i][j] = 0;
      }
    }
    command->deriveEraseType();
    EXPECT_EQ(zuflash_context.eraseType, c.type) << c.what;
  }
}

TEST_F(Pages, DataFileAndOffsetEdits) {
  const std::string d = zufix::temp_dir("gui-images");
  for (const char* f : {"/a.ELF", "/b.bin", "/c.hex", "/d.txt", "/x.y/image"}) zufix::write_file(d + f, "x");
  set_drivers({flash("sim32.elf")});
  open();
  showCommandPage();
  QLineEdit* file = id<QLineEdit>(1022);
  QLineEdit* offset = id<QLineEdit>(1013);

  struct offset_case {
    const char* text;
    uint32_t offset;
    const char* shown;  // what the box shows then
  };
  for (const offset_case& c : {offset_case{"0x10", 16, "0x10"}, {"020", 16, "020"}, {"12", 12, "12"},
                               {"zz", 12, "0xC"}, {"99", 12, "0xC"}, {"7 apples", 12, "0xC"},
                               {"0x100000007", 12, "0xC"}, {"0", 0, "0"}}) {
    offset->setText(c.text);
    EXPECT_EQ(zuflash_context.programOffset, c.offset) << c.text;
    EXPECT_EQ(offset->text(), c.shown) << c.text;
  }

  offset->setText("5");
  file->setText(QString::fromStdString(d + "/a.ELF"));
  EXPECT_EQ(zuflash_context.dataType, 1u);
  EXPECT_EQ(offset->text(), "0x0");
  EXPECT_TRUE(offset->isReadOnly());
  EXPECT_EQ(zuflash_context.programOffset, 0u);
  EXPECT_EQ(std::string(zuflash_context.imageFile), d + "/a.ELF");

  file->setText(QString::fromStdString(d + "/b.bin"));
  EXPECT_EQ(zuflash_context.dataType, 0u);
  EXPECT_FALSE(offset->isReadOnly());
  file->setText(QString::fromStdString(d + "/c.hex"));
  EXPECT_EQ(zuflash_context.dataType, 2u);

  file->setText(QString::fromStdString(d + "/d.txt"));
  EXPECT_EQ(status(), QString(error_text(ERR_IMAGE_FORMAT)));
  EXPECT_EQ(dlg->statusLine()->textColour, COLOR_ERROR);

  file->setText(QString::fromStdString(d + "/x.y/image"));
  EXPECT_EQ(status(), "") << "a dot in a folder name is no extension";
  file->setText(QString::fromStdString(d + "/missing.bin"));
  EXPECT_EQ(std::string(zuflash_context.imageFile), "") << "no earlier file stays in use";

  prompter_.fileToOpen = QString::fromStdString(d + "/b.bin");
  id<QPushButton>(1021)->click();
  EXPECT_EQ(file->text(), prompter_.fileToOpen);
  EXPECT_EQ(std::string(zuflash_context.imageFile), d + "/b.bin");
  EXPECT_EQ(prompter_.filters, QStringList({"Download file(*.elf,*.bin) (*.elf *.bin);;All files(*.*) (*)"}));

  for (int box : {1002, 1003, 1004}) id<QCheckBox>(box)->click();
  EXPECT_EQ(zuflash_context.autoErase, 0u);
  EXPECT_EQ(zuflash_context.autoVerify, 0u);
  EXPECT_EQ(zuflash_context.postRun, 0u);
}

// Both pages with no, one and two flash drivers, at the dialog's first size and
// at the smallest it allows; the images go to build/screenshots for review.
TEST_F(Pages, BothPagesLookRightWithNoneOneAndTwoDrivers) {
  struct Case {
    const char* name;
    const char* device;  // null: none
    std::vector<std::string> drivers;
  };
  const Case cases[] = {
      {"no_driver", nullptr, {}},
      {"one_driver", "SIM-M3", {flash("sim96.elf")}},
      {"two_drivers", "SIM-3LDR", {flash("sim96.elf"), flash("k32.elf")}},
  };
  for (const Case& c : cases) {
    init_at(*dir_);
    if (c.device != nullptr) {
      ASSERT_EQ(context_setDevice(c.device), 1);
    }
    while (context_driverCount() > 0) context_removeDriver(0);
    for (const std::string& d : c.drivers) ASSERT_EQ(context_addDriver(d.c_str()), 1);
    open();
    const QSize first = dlg->size();
    for (const char* size : {"", "_min"}) {
      if (*size != '\0') {
        dlg->resize(1, 1);
        QApplication::processEvents();
        EXPECT_EQ(dlg->size(), dlg->minimumSize()) << c.name;
      }
      dlg->tabSheet()->setCurrentWidget(config);
      QApplication::processEvents();
      // The device tree keeps room for several rows and its names.
      QTreeWidget* tree = config->deviceTree();
      EXPECT_GE(tree->viewport()->height(), 6 * tree->fontMetrics().height()) << c.name << size;
      EXPECT_GE(tree->viewport()->width(), tree->fontMetrics().horizontalAdvance("SIM-BADLDR") + 60) << c.name << size;
      screenshot(dlg, (std::string("pages_") + c.name + "_config" + size).c_str());
      showCommandPage();
      // Every header of the sector map shows its whole text.
      CCheckListCtrl* map = command->sectorList();
      for (int col = 0; col < map->columnCount(); ++col)
        EXPECT_GE(map->columnWidth(col), map->header()->sectionSizeHint(col)) << c.name << size << " column " << col;
      EXPECT_GE(map->viewport()->height(), 6 * map->fontMetrics().height()) << c.name << size;
      if (!c.drivers.empty()) {
        EXPECT_TRUE(shows_grid_lines(map)) << c.name << size;
      }
      screenshot(dlg, (std::string("pages_") + c.name + "_command" + size).c_str());
    }
    dlg->resize(first);
    // The progress bar's first appearance does not make the dialog grow.
    QApplication::processEvents();
    const QSize before = dlg->size();
    const QRect tabs = dlg->tabSheet()->geometry();
    dlg->onProgress(1, 100);
    QApplication::processEvents();
    EXPECT_EQ(dlg->size(), before) << c.name;
    EXPECT_EQ(dlg->tabSheet()->geometry(), tabs) << c.name;
    dlg->onProgress(2, 0);
    delete dlg;
    dlg = nullptr;
  }
}

TEST_F(Pages, ReadOnlyOffsetLooksReadOnly) {
  const std::string d = zufix::temp_dir("gui-looks");
  zufix::write_file(d + "/a.elf", "x");
  zufix::write_file(d + "/b.bin", "x");
  set_drivers({flash("sim96.elf")});
  open();
  showCommandPage();
  QLineEdit* offset = cmd<QLineEdit>(1013);
  QLineEdit* file = cmd<QLineEdit>(1022);
  auto background = [&] { return offset->grab().toImage().pixelColor(offset->width() / 2, offset->height() - 4); };
  const QColor editable = background();
  file->setText(QString::fromStdString(d + "/a.elf"));
  EXPECT_TRUE(offset->isReadOnly());
  EXPECT_NE(background(), editable) << "a read-only box does not look like one to type in";
  EXPECT_EQ(background(), offset->palette().color(QPalette::Window));
  screenshot(dlg, "command_page_elf");
  file->setText(QString::fromStdString(d + "/b.bin"));
  EXPECT_FALSE(offset->isReadOnly());
  EXPECT_EQ(background(), editable);
}

// What an operation of the command page sees, recorded instead of running it.
struct seen_op {
  int calls = 0;
  std::string image;
  uint32_t dataType = 99;
  uint32_t offset = 99;
};
seen_op seen;
int record_op(const flash_progress*) {
  ++seen.calls;
  seen.image = zuflash_context.imageFile;
  seen.dataType = zuflash_context.dataType;
  seen.offset = zuflash_context.programOffset;
  return 1;
}

class CommandPage : public Pages {
 protected:
  void SetUp() override {
    Pages::SetUp();
    seen = {};
    gui_operations = {record_op, record_op, record_op, record_op};
    images_ = zufix::temp_dir("gui-command-images");
    for (const char* f : {"/a.elf", "/b.bin", "/c.hex", "/d.txt", "/noext"}) zufix::write_file(images_ + f, "x");
    fs::create_directories(images_ + "/folder.bin");
    ASSERT_EQ(mkfifo((images_ + "/fifo.elf").c_str(), 0600), 0);
    set_drivers({flash("sim96.elf")});
    open();
    showCommandPage();
  }
  void TearDown() override {
    if (dlg != nullptr) wait_for([this] { return dlg->idle == 1; });
    Pages::TearDown();
  }
  // Clicks Program (1012) or Verify (1014); the operation's calls after the worker ended.
  int click(int button) {
    const int before = seen.calls;
    cmd<QPushButton>(button)->click();
    EXPECT_TRUE(wait_for([this] { return dlg->idle == 1; }));
    return seen.calls - before;
  }
  QString path(const char* name) const { return QString::fromStdString(images_ + name); }
  std::string images_;
};

TEST_F(CommandPage, ProgramAndVerifyUseExactlyTheDataFileBox) {
  QLineEdit* file = cmd<QLineEdit>(1022);
  struct Case {
    const char* what;
    QString text;      // typed into the box
    int runs;          // 1: the operation ran with this file; 0: refused before it
    uint32_t type;     // kind in the context after the edit
    int code;          // the error shown in red when refused
  };
  const Case cases[] = {
      {"an ELF file", path("/a.elf"), 1, 1, 0},
      {"then a binary that does not exist", path("/missing.bin"), 0, 0, ERR_IMAGE_OPEN},
      {"a binary", path("/b.bin"), 1, 0, 0},
      {"then a missing ELF file", path("/gone.elf"), 0, 1, ERR_IMAGE_OPEN},
      {"an emptied box", "", 0, 1, ERR_IMAGE_OPEN},
      // No regular file: refused as unreadable, a FIFO without waiting for a writer.
      {"a FIFO", path("/fifo.elf"), 0, 1, ERR_IMAGE_READ},
      {"a folder", path("/folder.bin"), 0, 0, ERR_IMAGE_READ},
      {"a file of no known kind", path("/d.txt"), 0, 0, ERR_IMAGE_FORMAT},
      {"a file without extension", path("/noext"), 0, 0, ERR_IMAGE_FORMAT},
      {"a HEX file: the operations refuse it themselves", path("/c.hex"), 1, 2, 0},
  };
  for (const Case& c : cases) {
    file->setText(c.text);
    // The kind and the path in the context always belong to the text of the box.
    EXPECT_EQ(zuflash_context.dataType, c.type) << c.what;
    const std::string named = c.text.toStdString();
    EXPECT_EQ(std::string(zuflash_context.imageFile), fs::exists(named) ? named : "") << c.what;
    for (int button : {1012, 1014}) {
      EXPECT_EQ(click(button), c.runs) << c.what << " " << button;
      if (c.runs == 1) {
        EXPECT_EQ(seen.image, named) << c.what;
        EXPECT_EQ(seen.dataType, c.type) << c.what;
      } else {
        EXPECT_EQ(status(), QString(error_text(c.code))) << c.what;
        EXPECT_EQ(dlg->statusLine()->textColour, COLOR_ERROR) << c.what;
      }
    }
  }
  // A file that appears after it was typed is the one used.
  file->setText(path("/late.bin"));
  EXPECT_EQ(click(1012), 0);
  zufix::write_file(images_ + "/late.bin", "late");
  EXPECT_EQ(click(1012), 1);
  EXPECT_EQ(seen.image, images_ + "/late.bin");
  // Erase and blank check need no image.
  file->setText("");
  EXPECT_EQ(click(1018) + click(1006), 2);
}

TEST_F(CommandPage, RefusedOffsetIsRestoredWithTheReasonInRed) {
  QLineEdit* offset = cmd<QLineEdit>(1013);
  QLineEdit* file = cmd<QLineEdit>(1022);
  file->setText(path("/b.bin"));
  offset->selectAll();
  QTest::keyClicks(offset, "0x20");
  EXPECT_EQ(offset->text(), "0x20");
  EXPECT_EQ(zuflash_context.programOffset, 0x20u);
  EXPECT_EQ(status(), "");
  QTest::keyClicks(offset, "0");  // 0x200: beyond the 96 sectors
  EXPECT_EQ(offset->text(), "0x20");
  EXPECT_EQ(zuflash_context.programOffset, 0x20u);
  EXPECT_EQ(status(), QString(error_text(ERR_PROGRAM_OFFSET)));
  EXPECT_EQ(dlg->statusLine()->textColour, COLOR_ERROR);
  screenshot(dlg, "command_page_offset_refused");
  EXPECT_EQ(click(1012), 1);
  EXPECT_EQ(seen.offset, 0x20u);

  // A number being typed is no refusal; a valid one clears the reason.
  zu_status(error_text(ERR_PROGRAM_OFFSET), COLOR_ERROR);
  offset->selectAll();
  QTest::keyClick(offset, Qt::Key_Delete);
  QTest::keyClicks(offset, "0x");
  EXPECT_EQ(offset->text(), "0x");
  EXPECT_EQ(status(), "") << "\"0\" was a valid offset";
  EXPECT_EQ(zuflash_context.programOffset, 0u);
  QTest::keyClicks(offset, "5f");
  EXPECT_EQ(zuflash_context.programOffset, 0x5Fu);
  EXPECT_EQ(offset->text(), "0x5f");

  // Left half-typed: the offset in use comes back when editing ends, and an
  // operation started from there does not run.
  offset->setText("0x");
  emit offset->editingFinished();
  EXPECT_EQ(offset->text(), "0x5F");
  EXPECT_EQ(status(), QString(error_text(ERR_PROGRAM_OFFSET)));
  offset->setText("");
  EXPECT_EQ(click(1012), 0);
  EXPECT_EQ(offset->text(), "0x5F");
  EXPECT_EQ(click(1012), 1);
  EXPECT_EQ(seen.offset, 0x5Fu);

  // Close stores the offset in use, and the next start shows it.
  cmd<QLineEdit>(1013)->setText("0x200");
  dlg->closeButton()->click();
  delete dlg;
  dlg = nullptr;
  init_at(*dir_);
  set_drivers({flash("sim96.elf")});
  open();
  showCommandPage();
  EXPECT_EQ(cmd<QLineEdit>(1013)->text(), "0x5F");
}

}  // namespace
