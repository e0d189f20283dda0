// The "Config" page: device tree, adapter, port and clock, the flash drivers, and
// the chosen chip's vendor and RAM. Every choice goes straight into the device
// context; the page starts from the last-configuration file.
#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CPageConfig : public QWidget {
 public:
  explicit CPageConfig(QWidget* parent = nullptr);

  void onAdapterChanged();
  void onPortChanged();
  void onClockChanged();
  void onDeviceChanged();
  void onDriverChanged();
  void onAdd();
  void onRemove();

  void fillLists();
  void loadLastConfig();
  void showSettings();
  void fillDeviceTree();
  void fillDriverList();
  void showDeviceInfo();
  void adapterChanged();

  // Called after the device or the driver list changed (the command page follows).
  void contextChanged();

  QString selectedDevice;   // the name last selected in the tree
  QString appliedDevice;    // the name applied to the context last
  bool filling = false;     // clock-list changes are ignored while set
  int driverRow = 0;        // the selected row of the driver list
  int driverData = 0;       // its driver index
  QTreeWidgetItem* currentItem = nullptr;  // the tree item of the current device

  QTreeWidget* deviceTree() const { return tree_; }
  QTreeWidget* driverList() const { return list_; }

 private:
  void addFolder(QTreeWidgetItem* parent, const QString& folder);
  void setAddRemoveFor(const char* adapterName);

  QTreeWidget* tree_;
  QComboBox* adapters_;
  QComboBox* ports_;
  QComboBox* clocks_;
  QComboBox* connect_;
  QTreeWidget* list_;
  QPushButton* add_;
  QPushButton* remove_;
  QLabel* vendor_;
  QLabel* device_;
  QLabel* ramStart_;
  QLabel* ramSize_;
};
