// A progress bar that writes its percentage (or its own text) over the bar, in one
// colour over the empty part and another over the filled part. Driven by the
// progress-bar messages through send().
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "zuflash/gui/colorref.h"

// Messages understood by CTextProgressCtrl::send.
enum progress_message : uint32_t {
  PBM_SETRANGE = 0x401,
  PBM_SETPOS = 0x402,
  PBM_DELTAPOS = 0x403,
  PBM_SETSTEP = 0x404,
  PBM_STEPIT = 0x405,
  PBM_SETRANGE32 = 0x406,
  PBM_GETRANGE = 0x407,
  PBM_GETPOS = 0x408,
  PBM_SETBARCOLOR = 0x409,
  PBM_SETMARQUEE = 0x40A,
  PBM_GETBKCOLOR = 0x40E,
  PBM_GETBARCOLOR = 0x40F,
  PBM_SETTEXTCOLOR = 0x466,
  PBM_GETTEXTCOLOR = 0x467,
  PBM_SETTEXTBKCOLOR = 0x468,
  PBM_GETTEXTBKCOLOR = 0x469,
  PBM_SETSHOWTEXT = 0x46A,
  PBM_SETTEXTALIGN = 0x46B,
  PBM_SETMARQUEESIZE = 0x46C,
  PBM_SETBKCOLOR = 0x2001,
};

// Style bits.
inline constexpr uint32_t PBS_VERTICAL = 0x04;
inline constexpr uint32_t PBS_MARQUEE = 0x08;

// The pair PBM_GETRANGE fills.
struct PBRANGE {
  int32_t iLow;
  int32_t iHigh;
};

class CTextProgressCtrl : public QWidget {
 public:
  explicit CTextProgressCtrl(QWidget* parent = nullptr);

  // One message; answers as the progress-bar messages do (see the .cpp).
  intptr_t send(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);

  // The text shown when the percentage is off.
  void setWindowText(const QString& text);
  const QString& windowText() const { return text_; }
  // The text painted now: the percentage when it is on, else the window text.
  QString shownText() const;

  uint32_t style() const { return style_; }
  void setStyle(uint32_t style);
  int pos() const { return pos_; }
  bool showText() const { return showText_ != 0; }
  int align() const { return align_; }
  // Highest position: the upper bound, or beyond it by the block with the marquee style.
  int effectiveUpper() const;
  // One tick of the marquee timer.
  void onTimer();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  intptr_t setPos(int64_t p);
  intptr_t setRange(int32_t lower, int32_t upper);
  COLORREF setColour(COLORREF& field, COLORREF value);
  COLORREF resolve(COLORREF c, int role) const;
  void redraw();

  int pos_ = 0;
  int lower_ = 0;
  int upper_ = 100;
  int step_ = 10;
  COLORREF barColour_ = CLR_DEFAULT;
  COLORREF bkColour_ = CLR_DEFAULT;
  COLORREF textColour_ = CLR_DEFAULT;
  COLORREF textBkColour_ = CLR_DEFAULT;
  uintptr_t showText_ = 1;
  uintptr_t align_ = 1;
  int marqueeSize_ = 20;
  int direction_ = 1;  // of the marquee; each bar keeps its own
  uint32_t style_ = 0;
  QString text_;
  QTimer timer_;
};
