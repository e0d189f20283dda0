#include "zuflash/gui/flash_algo_pop.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/flashdrv/flash_driver_info.h"
#include "zuflash/gui/driver_text.h"
#include "zuflash/gui/folder_list.h"
#include "zuflash/gui/list_looks.h"
#include "zuflash/gui/widget_ids.h"

namespace fs = std::filesystem;

CFlashAlgoPOP::CFlashAlgoPOP(QWidget* parent, const QString& folder) : QDialog(parent) {
  set_id(this, 116);
  setWindowTitle("Add Flash Algorithm");
  list_ = set_id(new QTreeWidget, 1000);
  list_->setColumnCount(2);
  list_->setHeaderLabels({"Description", "Size"});
  list_->setRootIsDecorated(false);
  show_grid_lines(list_);
  list_->header()->setDefaultAlignment(Qt::AlignCenter);
  set_columns(list_, {170, 60}, 4);

  auto* buttons = new QDialogButtonBox;
  QPushButton* add = set_id(buttons->addButton("Add", QDialogButtonBox::AcceptRole), 1);
  QPushButton* cancel = set_id(buttons->addButton("Cancel", QDialogButtonBox::RejectRole), 2);
  add->setDefault(true);
  (void)cancel;
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addWidget(buttons);
  resize(300, 260);

  const QString top = folder.isEmpty() ? QString::fromLocal8Bit(config_get()->flashDir) : folder;
  names.clear();
  scanFolder(top, top);
  for (int i = 0; i < names.size(); ++i) {
    FlashAlgorithm algo;
    QStringList texts{QString(), QString()};
    const int32_t saved = last_error;  // a file that is no algorithm just shows empty texts
    if (fp_port_elf_readDriverInfo(&algo, (fs::path(top.toStdString()) / names[i].toStdString()).c_str()) != 0)
      texts = {description_text(algo), size_text(algo.deviceInfo.totalSize)};
    last_error = saved;
    auto* item = new QTreeWidgetItem(list_, texts);
    item->setData(0, Qt::UserRole, i);
    item->setTextAlignment(0, Qt::AlignCenter);
    item->setTextAlignment(1, Qt::AlignCenter);
  }
  QObject::connect(list_, &QTreeWidget::currentItemChanged, this, [this] { onItemChanged(); });
  selectedRow = 0;
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
}

int CFlashAlgoPOP::scanFolder(const QString& top, const QString& folder) {
  std::error_code ec;
  const std::vector<fs::directory_entry> entries = sorted_entries(folder.toStdString(), ec);
  if (ec) return 0;
  for (const fs::directory_entry& e : entries) {
    const QString name = QString::fromStdString(e.path().filename().string());
    if (e.is_directory(ec)) {
      scanFolder(top, QString::fromStdString(e.path().string()));
    } else if (name.section('.', -1).compare("elf", Qt::CaseInsensitive) == 0 && name.contains('.')) {
      names.append(QString::fromStdString(fs::path(e.path()).lexically_relative(top.toStdString()).string()));
    }
  }
  return 1;
}

void CFlashAlgoPOP::onItemChanged() {
  QTreeWidgetItem* item = list_->currentItem();
  if (item == nullptr) return;
  selectedRow = list_->indexOfTopLevelItem(item);
  selectedData = item->data(0, Qt::UserRole).toInt();
}

QString CFlashAlgoPOP::chosenName() const {
  if (selectedRow < 0 || selectedRow >= names.size()) return QString();
  return names[selectedRow];
}
