#include "zuflash/gui/tab_sheet.h"

CTabSheet::CTabSheet(QWidget* parent) : QTabWidget(parent) {}

void CTabSheet::addPage(QWidget* page, int templateId, const QString& title) {
  if (count_ >= MAX_PAGES || page == nullptr) return;
  pages_[count_++] = Page{page, templateId, title};
}

void CTabSheet::showPages() {
  for (int i = count(); i < count_; ++i) addTab(pages_[i].page, pages_[i].title);
  if (count_ > 0) setCurrentIndex(0);
}
