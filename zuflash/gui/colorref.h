// Colours as the dialogs store them: COLORREF values 0x00BBGGRR.
#pragma once

#include <QColor>
#include <cstdint>

using COLORREF = uint32_t;

// Stands for "the system's colour for this part" in the controls' colour fields.
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000u;

inline QColor colorref_to_qcolor(COLORREF c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

inline COLORREF qcolor_to_colorref(const QColor& c) {
  return static_cast<COLORREF>(c.red()) | (static_cast<COLORREF>(c.green()) << 8) |
         (static_cast<COLORREF>(c.blue()) << 16);
}
