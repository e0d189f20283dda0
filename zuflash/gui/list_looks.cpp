#include "zuflash/gui/list_looks.h"

#include <QHeaderView>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

void show_grid_lines(QTreeView* list) {
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setAllColumnsShowFocus(true);
  // A style sheet for the items replaces their whole look: selection included.
  list->setStyleSheet(
      "QTreeView::item { border-right: 1px solid palette(mid); border-bottom: 1px solid palette(mid); padding-left: 2px; }"
      "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }");
}

void set_columns(QTreeView* list, std::initializer_list<int> widths, int rows) {
  QHeaderView* header = list->header();
  int total = 0;
  int c = 0;
  for (int w : widths) {
    // The stretched last column may be wider than asked; its width is what counts.
    const int width = std::max(w, header->sectionSizeHint(c));
    list->setColumnWidth(c++, width);
    total += width;
  }
  const int frame = 2 * list->frameWidth();
  const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
  const int rowHeight = list->fontMetrics().height() + 4;
  list->setMinimumSize(total + frame + scrollBar, header->sizeHint().height() + rows * rowHeight + frame);
}
