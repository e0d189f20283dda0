#include "zuflash/gui/check_list_ctrl.h"

#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionButton>

namespace {

// The three header images: blank, unchecked box, checked box (16 x 16).
QPixmap box_image(QWidget* w, int image) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  if (image == 0) return pm;
  QPainter p(&pm);
  QStyleOptionButton opt;
  opt.initFrom(w);
  opt.rect = QRect(1, 1, 14, 14);
  opt.state = QStyle::State_Enabled | (image == CHECK_STATE_CHECKED ? QStyle::State_On : QStyle::State_Off);
  w->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, w);
  return pm;
}

}  // namespace

CCheckHeadCtrl::CCheckHeadCtrl(CCheckListCtrl* list) : QHeaderView(Qt::Horizontal, list), list_(list) {
  setSectionsClickable(true);
  setSortIndicatorShown(false);
}

void CCheckHeadCtrl::setImage(int image) {
  image_ = image;
  if (list_->headerItem() != nullptr) list_->headerItem()->setIcon(0, list_->image(image));
}

void CCheckHeadCtrl::onItemClick(int section) {
  if (section != 0) return;
  setImage(image_ == CHECK_STATE_CHECKED ? CHECK_STATE_UNCHECKED : CHECK_STATE_CHECKED);
  const bool checked = image_ == CHECK_STATE_CHECKED;
  {
    const QSignalBlocker hold(list_);
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
      list_->setRowState(row, checked ? CHECK_STATE_CHECKED : CHECK_STATE_UNCHECKED);
  }
  list_->viewport()->update();
  if (list_->onAllRowsSet) list_->onAllRowsSet(checked);
}

CCheckListCtrl::CCheckListCtrl(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

int CCheckListCtrl::init() {
  if (initialised_) return 1;
  for (int i = 0; i < 3; ++i) images_[static_cast<size_t>(i)] = box_image(this, i);
  head_ = new CCheckHeadCtrl(this);
  setHeader(head_);
  head_->setSectionsClickable(true);
  QObject::connect(head_, &QHeaderView::sectionClicked, head_, [this](int section) { head_->onItemClick(section); });
  head_->setImage(CHECK_STATE_UNCHECKED);
  initialised_ = true;
  return 1;
}

QTreeWidgetItem* CCheckListCtrl::addRow(const QStringList& texts, bool checked) {
  auto* item = new QTreeWidgetItem(this, texts);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  return item;
}

int CCheckListCtrl::rowState(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  if (item == nullptr) return 0;
  return item->checkState(0) == Qt::Checked ? CHECK_STATE_CHECKED : CHECK_STATE_UNCHECKED;
}

void CCheckListCtrl::setRowState(int row, int state) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (item != nullptr) item->setCheckState(0, state == CHECK_STATE_CHECKED ? Qt::Checked : Qt::Unchecked);
}

void CCheckListCtrl::syncHeader() {
  if (head_ == nullptr) return;
  bool anyUnchecked = false;
  for (int row = 0; row < topLevelItemCount() && !anyUnchecked; ++row)
    anyUnchecked = rowState(row) == CHECK_STATE_UNCHECKED;
  head_->setImage(anyUnchecked ? CHECK_STATE_UNCHECKED : CHECK_STATE_CHECKED);
}
