#include "zuflash/gui/page_command.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "lowlevel/flashdrv/driver_info_sectors.h"
#include "lowlevel/errors.h"
#include "platform/files.h"
#include "zuflash/device_context.h"
#include "zuflash/gui/check_list_ctrl.h"
#include "zuflash/gui/dialog_messages.h"
#include "zuflash/gui/driver_text.h"
#include "zuflash/gui/list_looks.h"
#include "zuflash/gui/prompter.h"
#include "zuflash/gui/widget_ids.h"
#include "lowlevel/fileio/whole_number.h"

int operation_code = 0;

namespace {

const char* const BROWSE_FILTER = "Download file(*.elf,*.bin) (*.elf *.bin);;All files(*.*) (*)";

// The offset box's text, blanks around it dropped, as one whole number.
bool parse_offset(const QString& text, uint32_t* value) {
  return read_whole_u32(text.trimmed().toLatin1().constData(), value);
}

// Whether `path` is a regular file that can be opened for reading: 0, else the
// code to refuse it with. A FIFO is refused without waiting for a writer.
int32_t image_refusal(const char* path) {
  platform::regular_file_status status;
  FILE* f = platform::open_regular_file(path, &status);
  if (f != nullptr) std::fclose(f);
  if (status == platform::REGULAR_FILE_NOT_REGULAR) return ERR_IMAGE_READ;
  return f != nullptr ? 0 : ERR_IMAGE_OPEN;
}

}  // namespace

CPageCommand::CPageCommand(QWidget* parent) : QWidget(parent) {
  set_id(this, 105);
  list_ = set_id(new CCheckListCtrl, 1007);
  drivers_ = set_id(new QComboBox, 1008);
  dataFile_ = set_id(new QLineEdit, 1022);
  browse_ = set_id(new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), "Browse..."), 1021);
  offset_ = set_id(new QLineEdit, 1013);
  autoErase_ = set_id(new QCheckBox("Auto Erase"), 1002);
  autoVerify_ = set_id(new QCheckBox("Auto Verify"), 1003);
  postRun_ = set_id(new QCheckBox("Run After Program"), 1004);
  buttons_ = {set_id(new QPushButton("Program"), 1012), set_id(new QPushButton("Erase"), 1018),
              set_id(new QPushButton("Verify"), 1014), set_id(new QPushButton("Blank Check"), 1006)};
  browse_->setAutoDefault(false);
  for (QPushButton* b : buttons_) b->setAutoDefault(false);

  // The sector map.
  list_->setColumnCount(3);
  list_->setHeaderLabels({"Sector", "Start Address", "Size"});
  list_->init();
  show_grid_lines(list_);
  set_columns(list_, {72, 80, 60}, 8);
  auto* mapBox = new QVBoxLayout;
  mapBox->addWidget(new QLabel("Flash Sector Map"));
  mapBox->addWidget(list_, 1);

  auto* program = new QGroupBox("Program");
  auto* pl = new QGridLayout(program);
  pl->addWidget(new QLabel("Program With:"), 0, 0, 1, 2);
  pl->addWidget(drivers_, 1, 0, 1, 2);
  pl->addWidget(new QLabel("Data File"), 2, 0, 1, 2);
  pl->addWidget(dataFile_, 3, 0);
  pl->addWidget(browse_, 3, 1);
  pl->addWidget(new QLabel("Sector Offset:"), 4, 0, 1, 2);
  pl->addWidget(offset_, 5, 0, 1, 2);
  pl->addWidget(autoErase_, 6, 0, 1, 2);
  pl->addWidget(autoVerify_, 7, 0, 1, 2);
  pl->addWidget(postRun_, 8, 0, 1, 2);

  auto* operate = new QGroupBox("Operate");
  auto* ol = new QGridLayout(operate);
  for (int i = 0; i < 4; ++i) ol->addWidget(buttons_[static_cast<size_t>(i)], i / 2, i % 2);

  auto* right = new QVBoxLayout;
  right->addWidget(program);
  right->addWidget(operate);
  right->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(mapBox, 1);
  layout->addLayout(right, 1);

  constexpr std::array<int, 4> ops = {OP_PROGRAM, OP_ERASE, OP_VERIFY, OP_BLANK_CHECK};
  for (size_t i = 0; i < 4; ++i)
    QObject::connect(buttons_[i], &QPushButton::clicked, this, [this, op = ops[i]] { startOperation(op); });
  QObject::connect(dataFile_, &QLineEdit::textChanged, this, [this](const QString& t) { onDataFileChanged(t); });
  QObject::connect(browse_, &QPushButton::clicked, this, [this] { onBrowse(); });
  QObject::connect(offset_, &QLineEdit::textChanged, this, [this](const QString& t) { onOffsetChanged(t); });
  QObject::connect(offset_, &QLineEdit::editingFinished, this, [this] { onOffsetEditingFinished(); });
  QObject::connect(autoErase_, &QCheckBox::clicked, this, [](bool on) { zuflash_context.autoErase = on ? 1 : 0; });
  QObject::connect(autoVerify_, &QCheckBox::clicked, this, [](bool on) { zuflash_context.autoVerify = on ? 1 : 0; });
  QObject::connect(postRun_, &QCheckBox::clicked, this, [](bool on) { zuflash_context.postRun = on ? 1 : 0; });
  QObject::connect(drivers_, &QComboBox::activated, this, [this](int index) { onDriverSelected(index); });
  QObject::connect(list_, &QTreeWidget::itemChanged, this,
                   [this](QTreeWidgetItem* item, int column) { onSectorChanged(item, column); });
  list_->onAllRowsSet = [this](bool checked) { onAllSectorsSet(checked); };

  const device_context& ctx = zuflash_context;
  dataFile_->setText(QString::fromLocal8Bit(ctx.imageFile));
  offset_->setText(QString::asprintf("0x%X", ctx.programOffset));
  autoErase_->setChecked(ctx.autoErase != 0);
  autoVerify_->setChecked(ctx.autoVerify != 0);
  postRun_->setChecked(ctx.postRun != 0);
  deriveEraseType();
}

void CPageCommand::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

void CPageCommand::refresh() {
  // The worker reads the driver list while it runs; the page waits for it.
  if (dialog_idle() == 0) return;
  fillDriverCombo();
  refreshSectorList();
}

void CPageCommand::fillDriverCombo() {
  drivers_->clear();
  for (uint32_t i = 0; i < context_driverCount(); ++i) {
    FlashAlgorithm algo;
    if (context_driverInfo(i, &algo) != 0) drivers_->addItem(description_text(algo));
    else drivers_->addItem(QString::fromLocal8Bit(zuflash_context.drivers[i]).section('/', -1));
  }
}

void CPageCommand::refreshSectorList() {
  device_context& ctx = zuflash_context;
  const uint32_t count = context_driverCount();
  if (static_cast<uint32_t>(shownDriver) >= count) {
    shownDriver = 0;
    ctx.currentDriver = 0;
  }
  drivers_->setCurrentIndex(count > 0 ? shownDriver : -1);

  const QString path = count > 0 ? QString::fromLocal8Bit(ctx.drivers[shownDriver]) : QString();
  const QSignalBlocker hold(list_);  // rebuilding is no user's click
  if (!path.isEmpty() && path.compare(listedPath, Qt::CaseInsensitive) == 0) {
    const uint32_t sectors = std::min(context_sectorCount(static_cast<uint32_t>(shownDriver)), CONTEXT_SELECT_SIZE);
    bool same = static_cast<uint32_t>(list_->topLevelItemCount()) == sectors;
    for (uint32_t l = 0; same && l < sectors; ++l)
      same = (list_->rowState(static_cast<int>(l)) == CHECK_STATE_CHECKED) == (ctx.sectorSelect[shownDriver][l] != 0);
    if (same) return;
  }

  list_->clear();
  if (path.isEmpty()) {
    listedPath.clear();
    list_->syncHeader();
    return;
  }
  FlashAlgorithm algo;
  if (context_driverInfo(static_cast<uint32_t>(shownDriver), &algo) == 0) return;
  const FlashDevice& dev = algo.deviceInfo;
  if (dev.sectors[0].addr != FLASH_SECTOR_END) {
    if (dev.sectors[0].size == 0 || dev.sectors[0].size == FLASH_SECTOR_END) {
      error_raise(ERR_NO_SECTOR_INFO);
      return;
    }
    // Sector n of the list is sector n of the flash port: one geometry for both.
    const uint32_t rows = std::min(driver_info_sectorCount(&dev, nullptr), CONTEXT_SELECT_SIZE);
    for (uint32_t l = 0; l < rows; ++l) {
      QTreeWidgetItem* item = list_->addRow({QString::asprintf(" %2d", l),
                                             QString::asprintf("0x%08X", driver_info_sectorAddress(&dev, l)),
                                             QString::asprintf("0x%X", driver_info_sectorSize(&dev, l))},
                                            ctx.sectorSelect[shownDriver][l] != 0);
      item->setData(0, Qt::UserRole, l);
    }
  }
  listedPath = path;
  list_->resizeColumnToContents(1);
  set_columns(list_, {72, std::max(80, list_->columnWidth(1)), 60}, 8);
  list_->syncHeader();
}

void CPageCommand::deriveEraseType() {
  device_context& ctx = zuflash_context;
  bool allSelected = true;
  for (uint32_t i = 0; i < context_driverCount(); ++i) {
    const uint32_t sectors = std::min(driver_sectorCount(ctx.drivers[i]), CONTEXT_SELECT_SIZE);
    if (sectors == 0) continue;  // a driver that cannot be read
    bool noneInDriver = true;
    for (uint32_t j = 0; j < sectors; ++j) {
      if (ctx.sectorSelect[i][j] != 0) {
        noneInDriver = false;
        if (!allSelected) {
          ctx.eraseType = ERASE_SECTORS;
          return;
        }
      } else {
        if (!noneInDriver) {
          ctx.eraseType = ERASE_SECTORS;
          return;
        }
        allSelected = false;
      }
    }
    if (!noneInDriver && !allSelected) {
      ctx.eraseType = ERASE_SECTORS;
      return;
    }
  }
  ctx.eraseType = ERASE_CHIP;
}

void CPageCommand::onDataFileChanged(const QString& text) {
  device_context& ctx = zuflash_context;
  zu_send(WM_ZU_STATUS, 1, 0);
  // The context names the file the box names, or none: never an earlier one.
  if (context_setImage(text.toLocal8Bit().constData()) == 0) ctx.imageFile[0] = '\0';
  // The extension of the file's own name: a '.' in a folder name is none.
  const QString name = text.section('/', -1);
  const int dot = name.lastIndexOf('.');
  const QString ext = dot > 0 ? name.mid(dot).toLower() : QString();
  imageKindKnown_ = false;
  if (ext.isEmpty()) return;
  if (ext == ".elf") {
    ctx.dataType = 1;
    offset_->setText("0x0");
    setOffsetReadOnly(true);
  } else if (ext == ".hex") {
    ctx.dataType = 2;
    setOffsetReadOnly(false);
  } else if (ext == ".bin") {
    ctx.dataType = 0;
    setOffsetReadOnly(false);
  } else {
    error_raise(ERR_IMAGE_FORMAT);
    const status_line line{nullptr, COLOR_ERROR};
    zu_send(WM_ZU_STATUS, 3, reinterpret_cast<intptr_t>(&line));
    return;
  }
  imageKindKnown_ = true;
}

bool CPageCommand::takeImage() {
  // Taken again now: the file may have come or gone since it was typed.
  const QByteArray path = dataFile_->text().toLocal8Bit();
  const int32_t refusal = image_refusal(path.constData());
  if (refusal != 0 || context_setImage(path.constData()) == 0) {
    zuflash_context.imageFile[0] = '\0';
    zu_status(error_text(refusal != 0 ? refusal : ERR_IMAGE_OPEN), COLOR_ERROR);
    return false;
  }
  if (!imageKindKnown_) {
    zu_status(error_text(ERR_IMAGE_FORMAT), COLOR_ERROR);
    return false;
  }
  return true;
}

void CPageCommand::setOffsetReadOnly(bool readOnly) {
  offset_->setReadOnly(readOnly);
  // A read-only box shows the window's colour, as a static text would.
  QPalette looks;
  if (readOnly) {
    looks = offset_->palette();
    looks.setColor(QPalette::Base, looks.color(QPalette::Window));
  }
  offset_->setPalette(looks);
}

void CPageCommand::onBrowse() {
  const QString path = gui_prompter().openFile(dialog_window() != nullptr ? dialog_window() : this,
                                               BROWSE_FILTER);
  if (path.isEmpty()) return;
  dataFile_->setText(path);
}

void CPageCommand::onOffsetChanged(const QString& text) {
  // "" and "0x" are a number being typed: nothing yet.
  const QString t = text.trimmed();
  if (t.isEmpty() || t.compare("0x", Qt::CaseInsensitive) == 0) return;
  uint32_t value = 0;
  if (!parse_offset(text, &value) || context_setOffset(value) == 0) {
    refuseOffset();
    return;
  }
  if (offsetRefused_) {
    offsetRefused_ = false;
    zu_send(WM_ZU_STATUS, 1, 0);
  }
}

bool CPageCommand::onOffsetEditingFinished() {
  uint32_t value = 0;
  if (parse_offset(offset_->text(), &value) && value == zuflash_context.programOffset) return true;
  refuseOffset();
  return false;
}

void CPageCommand::refuseOffset() {
  {
    const QSignalBlocker hold(offset_);
    offset_->setText(QString::asprintf("0x%X", zuflash_context.programOffset));
  }
  zu_status(error_text(ERR_PROGRAM_OFFSET), COLOR_ERROR);
  offsetRefused_ = true;
}

void CPageCommand::onDriverSelected(int index) {
  if (index < 0) return;
  shownDriver = index;
  if (static_cast<uint32_t>(index) <= context_driverCount()) zuflash_context.currentDriver = static_cast<uint32_t>(index);
  refreshSectorList();
}

void CPageCommand::onSectorChanged(QTreeWidgetItem* item, int column) {
  if (item == nullptr || column != 0) return;
  const uint32_t sector = item->data(0, Qt::UserRole).toUInt();
  if (sector >= CONTEXT_SELECT_SIZE || static_cast<uint32_t>(shownDriver) >= CONTEXT_MAX_DRIVERS) return;
  zuflash_context.sectorSelect[shownDriver][sector] = item->checkState(0) == Qt::Checked ? 1 : 0;
  list_->syncHeader();
  deriveEraseType();
}

void CPageCommand::onAllSectorsSet(bool checked) {
  if (static_cast<uint32_t>(shownDriver) >= CONTEXT_MAX_DRIVERS) return;
  for (int row = 0; row < list_->topLevelItemCount(); ++row) {
    const uint32_t sector = list_->topLevelItem(row)->data(0, Qt::UserRole).toUInt();
    if (sector < CONTEXT_SELECT_SIZE) zuflash_context.sectorSelect[shownDriver][sector] = checked ? 1 : 0;
  }
  deriveEraseType();
}

void CPageCommand::setInputsEnabled(bool enabled) {
  for (QPushButton* b : buttons_) b->setEnabled(enabled);
  for (QWidget* w : std::initializer_list<QWidget*>{list_, drivers_, dataFile_, browse_, offset_, autoErase_,
                                                    autoVerify_, postRun_})
    w->setEnabled(enabled);
  dialog_enable_config(enabled);
}

void CPageCommand::setBusy() {
  setInputsEnabled(false);
  zu_send(WM_ZU_STATUS, 1, 0);
  dialog_mark_idle(0);
}

void CPageCommand::setIdle() {
  setInputsEnabled(true);
  dialog_mark_idle(1);
}

void CPageCommand::startOperation(int op) {
  // One worker at a time: the dialog is marked busy here, before the thread runs.
  if (dialog_idle() == 0) return;
  // What the boxes show is what the operation uses, or it does not start.
  if ((op == OP_PROGRAM || op == OP_VERIFY) && (!onOffsetEditingFinished() || !takeImage())) return;
  operation_code = op;
  setBusy();
  try {
    std::thread(operation_worker, op).detach();
  } catch (const std::system_error&) {
    setIdle();
    zu_status("Create Thread Failed", COLOR_ERROR);
  }
}
