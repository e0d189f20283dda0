// A static text with its own text and background colours.
#pragma once

#include <QLabel>

#include "zuflash/gui/colorref.h"

class CColorStatic : public QLabel {
 public:
  explicit CColorStatic(QWidget* parent = nullptr);

  // The owner sets these directly and then calls redraw().
  COLORREF bkColour;    // starts as the system's button-face colour
  COLORREF textColour;  // starts black

  // Hands the colours to the control's palette (the control-colour answer).
  void ctlColor();
  // ctlColor(), then repaint at once.
  void redraw();
};
