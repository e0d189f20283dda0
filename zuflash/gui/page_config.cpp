#include "zuflash/gui/page_config.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "zuflash/device_context.h"
#include "zuflash/gui/dialog_messages.h"
#include "zuflash/gui/driver_text.h"
#include "zuflash/gui/flash_algo_pop.h"
#include "zuflash/gui/folder_list.h"
#include "zuflash/gui/last_config.h"
#include "zuflash/gui/list_looks.h"
#include "zuflash/gui/prompter.h"
#include "zuflash/gui/widget_ids.h"

namespace fs = std::filesystem;

namespace {

struct clock_entry {
  const char* text;
  uint32_t value;
};
constexpr clock_entry CLOCKS[] = {
    {"2MHz", 2000000}, {"1MHz", 1000000}, {"500KHz", 500000}, {"300KHz", 300000}, {"100KHz", 100000},
};

bool is_marlin(const char* name) { return name != nullptr && QString(name).compare("Mar-Lin", Qt::CaseInsensitive) == 0; }

void show_error_in_red() {
  const status_line line{nullptr, COLOR_ERROR};
  zu_send(WM_ZU_STATUS, 3, reinterpret_cast<intptr_t>(&line));
}

}  // namespace

CPageConfig::CPageConfig(QWidget* parent) : QWidget(parent) {
  set_id(this, 103);
  tree_ = set_id(new QTreeWidget, 1002);
  tree_->setHeaderHidden(true);
  // Room for a vendor folder and a device name below it, and several rows.
  tree_->setMinimumSize(tree_->fontMetrics().averageCharWidth() * 20 + 3 * tree_->indentation(),
                        tree_->fontMetrics().height() * 10);
  adapters_ = set_id(new QComboBox, 1007);
  ports_ = set_id(new QComboBox, 1008);
  clocks_ = set_id(new QComboBox, 1003);
  connect_ = set_id(new QComboBox, 5006);
  connect_->setEnabled(false);  // nothing fills or reads it
  list_ = set_id(new QTreeWidget, 1040);
  add_ = set_id(new QPushButton("Add"), 1042);
  remove_ = set_id(new QPushButton("Remove"), 1043);
  vendor_ = set_id(new QLabel("Vendor:"), 1026);
  device_ = set_id(new QLabel("Device:"), 1027);
  ramStart_ = set_id(new QLabel("RAM Start: "), 1028);
  ramSize_ = set_id(new QLabel("RAM Size: "), 1029);
  for (QPushButton* b : {add_, remove_}) b->setAutoDefault(false);

  auto* info = new QGroupBox("Microcontroller Info");
  auto* infoLayout = new QVBoxLayout(info);
  for (QLabel* l : {vendor_, device_, ramStart_, ramSize_}) infoLayout->addWidget(l);
  infoLayout->addStretch(1);

  auto* usb = new QGroupBox("USB Adapter Setup");
  auto* usbLayout = new QFormLayout(usb);
  usbLayout->addRow("Adapter:", adapters_);
  usbLayout->addRow("Port:", ports_);
  usbLayout->addRow("Max Clock:", clocks_);
  usbLayout->addRow("Connect:", connect_);

  auto* drivers = new QGroupBox("Flash Driver");
  auto* driverLayout = new QVBoxLayout(drivers);
  driverLayout->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(add_);
  buttons->addWidget(remove_);
  driverLayout->addLayout(buttons);

  auto* grid = new QGridLayout(this);
  grid->addWidget(tree_, 0, 0, 2, 1);
  grid->addWidget(info, 0, 1);
  grid->addWidget(usb, 1, 1);
  grid->addWidget(drivers, 2, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  QObject::connect(add_, &QPushButton::clicked, this, [this] { onAdd(); });
  QObject::connect(remove_, &QPushButton::clicked, this, [this] { onRemove(); });
  QObject::connect(list_, &QTreeWidget::currentItemChanged, this, [this] { onDriverChanged(); });
  QObject::connect(adapters_, &QComboBox::activated, this, [this] { onAdapterChanged(); });
  QObject::connect(ports_, &QComboBox::activated, this, [this] { onPortChanged(); });
  QObject::connect(clocks_, &QComboBox::activated, this, [this] { onClockChanged(); });
  QObject::connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { onDeviceChanged(); });

  fillLists();
  loadLastConfig();
  showSettings();
  fillDeviceTree();
  fillDriverList();
  showDeviceInfo();
  setAddRemoveFor(zuflash_context.setting.adapterName);
  filling = false;
}

void CPageConfig::fillLists() {
  for (const adapter_info* row = adapter_table(); row->name != nullptr; ++row) adapters_->addItem(row->name);
  ports_->addItems({"SWD", "JTAG"});
  for (const clock_entry& c : CLOCKS) clocks_->addItem(c.text, c.value);
  filling = true;
  list_->setColumnCount(3);
  list_->setHeaderLabels({"Description", "Size", "Address Range"});
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->header()->setDefaultAlignment(Qt::AlignCenter);
  set_columns(list_, {130, 50, 135}, 3);
  driverRow = 0;
}

void CPageConfig::loadLastConfig() {
  std::string device;
  last_config_read(last_config_path(), &device);
  selectedDevice = appliedDevice = QString::fromStdString(device);
}

void CPageConfig::showSettings() {
  const adapter_setting& s = zuflash_context.setting;
  adapters_->setCurrentIndex(adapters_->findText(s.adapterName, Qt::MatchExactly));
  clocks_->setCurrentIndex(clocks_->findData(s.clock));
  ports_->setCurrentIndex(ports_->findText(s.port == PORT_SWD ? "SWD" : "JTAG"));
}

void CPageConfig::addFolder(QTreeWidgetItem* parent, const QString& folder) {
  std::error_code ec;
  for (const fs::directory_entry& e : sorted_entries(folder.toStdString(), ec)) {
    const QString stem = QString::fromStdString(e.path().stem().string());
    if (e.is_directory(ec)) {
      auto* item = new QTreeWidgetItem(parent, {stem});
      addFolder(item, QString::fromStdString(e.path().string()));
    } else if (QString::fromStdString(e.path().extension().string()).compare(".xml", Qt::CaseInsensitive) == 0) {
      auto* item = new QTreeWidgetItem(parent, {stem});
      if (stem.compare(zuflash_context.setting.deviceName, Qt::CaseInsensitive) == 0) currentItem = item;
    }
  }
}

void CPageConfig::fillDeviceTree() {
  tree_->clear();
  currentItem = nullptr;
  auto* root = new QTreeWidgetItem(tree_, {"Device"});
  addFolder(root, QString::fromStdString((fs::path(config_get()->configDir) / "devices").string()));
  root->setExpanded(true);
  if (currentItem != nullptr) {
    currentItem->parent()->setExpanded(true);
    tree_->setCurrentItem(currentItem);
  }
}

void CPageConfig::fillDriverList() {
  list_->clear();
  for (uint32_t i = 0; i < context_driverCount(); ++i) {
    FlashAlgorithm algo;
    QStringList texts{QString(), QString(), QString()};
    if (context_driverInfo(i, &algo) != 0) {
      const FlashDevice& dev = algo.deviceInfo;
      texts = {description_text(algo), size_text(dev.totalSize),
               QString::asprintf("%08xH - %08xH", dev.baseAddr, dev.baseAddr + dev.totalSize)};
    }
    auto* item = new QTreeWidgetItem(list_, texts);
    item->setData(0, Qt::UserRole, i);
    for (int c = 0; c < 3; ++c) item->setTextAlignment(c, Qt::AlignCenter);
  }
  if (list_->topLevelItemCount() > 0) {
    list_->setCurrentItem(list_->topLevelItem(0));
    list_->topLevelItem(0)->setSelected(true);
  }
}

void CPageConfig::showDeviceInfo() {
  const device_info* dev = zuflash_context.device;
  if (dev == nullptr) {
    vendor_->setText("Vendor:");
    device_->setText("Device:");
    ramStart_->setText("RAM Start: ");
    ramSize_->setText("RAM Size: ");
    return;
  }
  vendor_->setText(QString::asprintf("Vendor: %s", dev->vendor != nullptr ? dev->vendor : ""));
  device_->setText(QString::asprintf("Device:  %s", dev->name != nullptr ? dev->name : ""));
  const bool ram = dev->ramCount > 0 && dev->ramBlocks != nullptr;
  ramStart_->setText(QString::asprintf("RAM Start: 0x%08X", ram ? dev->ramBlocks[0].addr : 0u));
  ramSize_->setText(QString::asprintf("RAM Size:  0x%08X", ram ? dev->ramBlocks[0].size : 0u));
}

void CPageConfig::setAddRemoveFor(const char* adapterName) {
  const bool own = !is_marlin(adapterName);
  add_->setEnabled(own);
  remove_->setEnabled(own);
}

void CPageConfig::onAdapterChanged() {
  context_setAdapter(adapters_->currentText().toLocal8Bit().constData());
  adapterChanged();
}

void CPageConfig::adapterChanged() {
  device_context& ctx = zuflash_context;
  const adapter_info* row = adapter_getInfo(ctx.setting.adapterName);
  if (row == nullptr) return;

  clocks_->setCurrentIndex(clocks_->findData(row->defaultClock));
  if (row->defaultClock != 0) ctx.setting.clock = row->defaultClock;
  else error_raise(ERR_INVALID_ADAPTER_CLOCK);

  ports_->clear();
  if (row->jtagSupported != 0 && row->swdSupported == 0) {
    ports_->addItem("JTAG");
    ports_->setCurrentIndex(0);
    context_setPort(PORT_JTAG);  // raises 2 when the device has no JTAG
  } else if (row->swdSupported != 0 && row->jtagSupported == 0) {
    ports_->addItem("SWD");
    ports_->setCurrentIndex(0);
    context_setPort(PORT_SWD);
  } else {
    ports_->addItems({"SWD", "JTAG"});
    ports_->setCurrentIndex(ctx.setting.port == PORT_JTAG ? 1 : 0);
  }
  setAddRemoveFor(row->name);
}

void CPageConfig::onPortChanged() {
  const debug_port port = ports_->currentText().compare("JTAG", Qt::CaseInsensitive) == 0 ? PORT_JTAG : PORT_SWD;
  if (context_setPort(port) != 0) zu_send(WM_ZU_STATUS, 1, 0);
  else show_error_in_red();
  adapterChanged();
}

void CPageConfig::onClockChanged() {
  if (filling) return;
  const uint32_t value = clocks_->currentData().toUInt();
  if (value != 0) zuflash_context.setting.clock = value;
  else error_raise(ERR_INVALID_ADAPTER_CLOCK);
}

void CPageConfig::onDeviceChanged() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr || item->childCount() > 0 || item->parent() == nullptr) return;
  const QString name = item->text(0);
  selectedDevice = name;
  char path[DEVICE_PATH_SIZE];
  const int32_t saved = last_error;  // a name without a file is no error here
  const bool found = device_findXml(path, name.toLocal8Bit().constData()) != 0;
  last_error = saved;
  if (!found) return;
  if (name == appliedDevice) return;
  // The name applied last whatever the result: after a device that failed to
  // load, choosing the one before it again applies that one again.
  appliedDevice = name;
  // What this choice raises is what the status line shows: a code left from
  // before would name a reason that is not this device's.
  const int32_t earlier = last_error;
  last_error = 0;
  if (context_setDevice(name.toLocal8Bit().constData()) != 0) {
    currentItem = item;
    // A loader of the device that could not be read is shown at once: the
    // operations refuse the device until the drivers are chosen.
    if (zuflash_context.loaderError != 0) {
      show_error_in_red();
    } else {
      zu_send(WM_ZU_STATUS, 1, 0);
      if (last_error == 0) last_error = earlier;
    }
    fillDriverList();
  } else {
    if (last_error == 0) last_error = ERR_DEVICE_NOT_FOUND;
    show_error_in_red();
  }
  // No device is in force after a failed load: the page says so rather than
  // showing the one before it.
  showDeviceInfo();
  contextChanged();
}

void CPageConfig::onDriverChanged() {
  QTreeWidgetItem* item = list_->currentItem();
  if (item == nullptr) return;
  driverRow = list_->indexOfTopLevelItem(item);
  driverData = item->data(0, Qt::UserRole).toInt();
}

void CPageConfig::onAdd() {
  CFlashAlgoPOP picker(this);
  if (gui_prompter().exec(picker) != QDialog::Accepted) return;
  const QString name = picker.chosenName();
  if (name.isEmpty()) return;
  const std::string path = (fs::path(config_get()->flashDir) / name.toStdString()).string();
  if (zuflash_context.algoType == 0 && context_addDriver(path.c_str()) != 0) context_driversChosen();
  fillDriverList();
  contextChanged();
}

void CPageConfig::onRemove() {
  std::set<int, std::greater<>> rows;
  for (QTreeWidgetItem* item : list_->selectedItems()) rows.insert(list_->indexOfTopLevelItem(item));
  for (int row : rows) {
    context_removeDriver(static_cast<uint32_t>(row));
    delete list_->takeTopLevelItem(row);
  }
  if (!rows.empty()) context_driversChosen();
  contextChanged();
}

void CPageConfig::contextChanged() {
  dialog_refresh_command_page();
}
