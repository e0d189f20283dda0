#include "zuflash/gui/color_static.h"

#include <QPalette>

CColorStatic::CColorStatic(QWidget* parent)
    : QLabel(parent), bkColour(qcolor_to_colorref(palette().color(QPalette::Button))), textColour(0) {
  setAutoFillBackground(true);
  ctlColor();
}

void CColorStatic::ctlColor() {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, colorref_to_qcolor(bkColour));
  pal.setColor(QPalette::WindowText, colorref_to_qcolor(textColour));
  setPalette(pal);
}

void CColorStatic::redraw() {
  ctlColor();
  repaint();
}
