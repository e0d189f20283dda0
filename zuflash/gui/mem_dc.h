// Off-screen painting: draw into a pixmap of the area, copied to the target when done.
#pragma once

#include <QPainter>
#include <QPixmap>
#include <QRect>

class QWidget;

class CMemDC {
 public:
  // `window` is the widget being painted (may be null); the area is pre-filled with
  // its background: a dialog's button face, else the widget's own background when it
  // fills one, else the target's background brush. A printer target is drawn on directly.
  CMemDC(QPainter& target, const QRect& area, const QWidget* window);
  ~CMemDC();
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

  QPainter& dc() { return offScreen_ ? mem_ : target_; }
  const QRect& area() const { return area_; }

 private:
  QPainter& target_;
  QRect area_;
  QPixmap bitmap_;
  QPainter mem_;
  bool offScreen_;
};
