#include "zuflash/gui/text_progress_ctrl.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <qdrawutil.h>

#include "zuflash/gui/mem_dc.h"

namespace {

uint32_t pack_range(int lower, int upper) {
  return (static_cast<uint32_t>(upper) << 16) | (static_cast<uint32_t>(lower) & 0xFFFFu);
}

}  // namespace

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // the paint covers every pixel
  timer_.setTimerType(Qt::CoarseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { onTimer(); });
}

void CTextProgressCtrl::setWindowText(const QString& text) {
  text_ = text;
  redraw();
}

void CTextProgressCtrl::setStyle(uint32_t style) {
  style_ = style;
  redraw();
}

void CTextProgressCtrl::redraw() {
  if (isVisible()) repaint();
}

int CTextProgressCtrl::effectiveUpper() const {
  if ((style_ & PBS_MARQUEE) == 0) return upper_;
  // 64-bit: a large range times the block size would overflow 32 bits.
  return static_cast<int>((static_cast<int64_t>(upper_) * (marqueeSize_ + 100) + 50) / 100);
}

intptr_t CTextProgressCtrl::setPos(int64_t p) {
  const int old = pos_;
  p = std::min<int64_t>(p, effectiveUpper());
  p = std::max<int64_t>(p, lower_);
  pos_ = static_cast<int>(p);
  redraw();
  return old;
}

intptr_t CTextProgressCtrl::setRange(int32_t lower, int32_t upper) {
  const uint32_t old = pack_range(lower_, upper_);
  lower_ = lower;
  upper_ = upper;
  redraw();
  return old;
}

COLORREF CTextProgressCtrl::setColour(COLORREF& field, COLORREF value) {
  const COLORREF old = field;
  redraw();
  field = value;
  redraw();
  return old;
}

COLORREF CTextProgressCtrl::resolve(COLORREF c, int role) const {
  if (c != CLR_DEFAULT) return c;
  return qcolor_to_colorref(palette().color(static_cast<QPalette::ColorRole>(role)));
}

intptr_t CTextProgressCtrl::send(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // Positions and deltas are signed 32-bit values carried in the unsigned wParam.
  const auto sw = static_cast<int32_t>(static_cast<uint32_t>(wParam));
  const auto lc = static_cast<COLORREF>(static_cast<uintptr_t>(lParam));
  switch (msg) {
    case PBM_SETRANGE:
      return setRange(static_cast<uint16_t>(lParam & 0xFFFF), static_cast<uint16_t>((lParam >> 16) & 0xFFFF));
    case PBM_SETRANGE32:
      return setRange(sw, static_cast<int32_t>(lParam));
    case PBM_SETPOS:
      return setPos(sw);
    case PBM_DELTAPOS:
      return setPos(static_cast<int64_t>(pos_) + sw);
    case PBM_SETSTEP: {
      const int old = step_;
      step_ = sw;
      return old;
    }
    case PBM_STEPIT: {
      const int64_t p = static_cast<int64_t>(pos_) + step_;
      if (p < lower_) return setPos(upper_ - (lower_ - p));
      if (p > upper_) return setPos(lower_ + (p - upper_));
      return setPos(p);
    }
    case PBM_GETRANGE: {
      auto* range = reinterpret_cast<PBRANGE*>(lParam);
      if (range != nullptr) *range = PBRANGE{lower_, upper_};
      return wParam != 0 ? lower_ : upper_;
    }
    case PBM_GETPOS:
      return pos_;
    case PBM_SETBARCOLOR:
      return setColour(barColour_, lc);
    case PBM_SETBKCOLOR:
      return setColour(bkColour_, lc);
    case PBM_SETTEXTCOLOR:
      return setColour(textColour_, lc);
    case PBM_SETTEXTBKCOLOR:
      return setColour(textBkColour_, lc);
    case PBM_GETBARCOLOR:
      return resolve(barColour_, QPalette::Highlight);
    case PBM_GETBKCOLOR:
      return resolve(bkColour_, QPalette::Button);
    case PBM_GETTEXTCOLOR:
      return resolve(textColour_, QPalette::WindowText);
    case PBM_GETTEXTBKCOLOR:
      return resolve(textBkColour_, QPalette::Base);
    case PBM_SETSHOWTEXT: {
      const uintptr_t old = showText_;
      showText_ = wParam;
      redraw();
      return static_cast<intptr_t>(old);
    }
    case PBM_SETTEXTALIGN: {
      const uintptr_t old = align_;
      align_ = wParam;
      redraw();
      return static_cast<intptr_t>(old);
    }
    case PBM_SETMARQUEE:
      showText_ = 0;
      if (wParam != 0) {
        style_ |= PBS_MARQUEE;
        timer_.start(static_cast<int>(lParam));
      } else {
        timer_.stop();
        style_ &= ~PBS_MARQUEE;
      }
      redraw();
      return static_cast<intptr_t>(wParam);
    case PBM_SETMARQUEESIZE:
      marqueeSize_ = sw;
      redraw();
      return 0;
    default:
      return 0;
  }
}

void CTextProgressCtrl::onTimer() {
  const int p = pos_;
  if (direction_ == 1 && p >= effectiveUpper()) direction_ = -1;
  else if (direction_ == -1 && p <= lower_) direction_ = 1;
  setPos(static_cast<int64_t>(p) + direction_);
}

QString CTextProgressCtrl::shownText() const {
  if (showText_ == 0 || upper_ <= lower_) return text_;
  const double f = static_cast<double>(pos_ - lower_) / (upper_ - lower_);
  return QString::asprintf("%d%%", static_cast<int>(std::floor(f * 100.0 + 0.5)));
}

void CTextProgressCtrl::paintEvent(QPaintEvent*) {
  QPainter target(this);
  if (lower_ >= upper_) return;

  CMemDC mem(target, rect(), this);
  QPainter& dc = mem.dc();
  dc.setFont(font());
  const QColor bar = colorref_to_qcolor(resolve(barColour_, QPalette::Highlight));
  const QColor bk = colorref_to_qcolor(resolve(bkColour_, QPalette::Button));
  const QColor text = colorref_to_qcolor(resolve(textColour_, QPalette::WindowText));
  const QColor textBk = colorref_to_qcolor(resolve(textBkColour_, QPalette::Base));

  // Flat sunken edge, one pixel, then the inside.
  qDrawPlainRect(&dc, rect(), palette().color(QPalette::Mid), 1);
  const QRect in = rect().adjusted(1, 1, -1, -1);
  const double f = static_cast<double>(pos_ - lower_) / (upper_ - lower_);
  const bool vertical = (style_ & PBS_VERTICAL) != 0;
  const bool marquee = (style_ & PBS_MARQUEE) != 0;

  // The bar (or the marquee block) and the empty parts before and after it.
  QRect barRect, before, after;
  if (!vertical) {
    const int end = in.left() + static_cast<int>(f * in.width());
    int start = in.left();
    if (marquee) start = end - static_cast<int>(std::lround(marqueeSize_ * in.width() / 100.0));
    start = std::max(start, in.left());
    barRect = QRect(QPoint(start, in.top()), QPoint(std::min(end, in.right() + 1) - 1, in.bottom()));
    before = QRect(QPoint(in.left(), in.top()), QPoint(start - 1, in.bottom()));
    after = QRect(QPoint(end, in.top()), in.bottomRight());
  } else {
    const int top = in.bottom() + 1 - static_cast<int>(f * in.height());
    int bottom = in.bottom() + 1;
    if (marquee) bottom = top + static_cast<int>(std::lround(marqueeSize_ * in.height() / 100.0));
    bottom = std::min(bottom, in.bottom() + 1);
    barRect = QRect(QPoint(in.left(), std::max(top, in.top())), QPoint(in.right(), bottom - 1));
    after = QRect(in.topLeft(), QPoint(in.right(), top - 1));
    before = QRect(QPoint(in.left(), bottom), in.bottomRight());
  }
  before = before.intersected(in);
  after = after.intersected(in);
  barRect = barRect.intersected(in);
  if (!barRect.isEmpty()) dc.fillRect(barRect, bar);
  if (!before.isEmpty()) dc.fillRect(before, bk);
  if (!after.isEmpty()) dc.fillRect(after, bk);

  const QString str = shownText();
  if (str.isEmpty()) return;
  const QFontMetrics fm(dc.font());
  const int w = fm.horizontalAdvance(str);
  const int h = fm.height();
  const int a = static_cast<int>(std::min<uintptr_t>(align_, 2));
  auto drawIn = [&](const QRect& clip, const QColor& colour) {
    if (clip.isEmpty()) return;
    dc.save();
    dc.setClipRect(clip);
    dc.setPen(colour);
    if (!vertical) {
      int x = in.left() + (in.width() - w) / 2;
      if (a == 0) x = in.left() + 2;
      if (a == 2) x = in.right() - w - 3;
      const int y = in.top() + (in.height() - h) / 2 + fm.ascent();
      dc.drawText(x, y, str);
    } else {
      // Text runs bottom to top; its start is at the bottom.
      int y = in.bottom() - (in.height() - w) / 2;
      if (a == 0) y = in.bottom() - 3;
      if (a == 2) y = in.top() + w + 2;
      const int x = in.left() + (in.width() - h) / 2 + fm.ascent();
      dc.translate(x, y);
      dc.rotate(-90);
      dc.drawText(0, 0, str);
    }
    dc.restore();
  };
  drawIn(before, text);
  drawIn(after, text);
  drawIn(barRect, textBk);
}
