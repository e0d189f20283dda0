#include "zuflash/gui/mem_dc.h"

#include <QDialog>
#include <QPaintDevice>
#include <QWidget>

CMemDC::CMemDC(QPainter& target, const QRect& area, const QWidget* window)
    : target_(target), area_(area), offScreen_(target.device() == nullptr ||
                                               target.device()->devType() != QInternal::Printer) {
  if (offScreen_) {
    bitmap_ = QPixmap(area_.size().expandedTo(QSize(1, 1)));
    mem_.begin(&bitmap_);
    mem_.setFont(target_.font());
    mem_.translate(-area_.topLeft());
  }
  QBrush fill = target_.background();
  if (window != nullptr) {
    if (qobject_cast<const QDialog*>(window) != nullptr)
      fill = window->palette().brush(QPalette::Button);
    else if (window->autoFillBackground())
      fill = window->palette().brush(window->backgroundRole());
  }
  dc().fillRect(area_, fill);
}

CMemDC::~CMemDC() {
  if (!offScreen_) return;
  mem_.end();
  target_.drawPixmap(area_.topLeft(), bitmap_);
}
