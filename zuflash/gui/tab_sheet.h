// A tab control that hosts child dialogs as its pages.
#pragma once

#include <QString>
#include <QTabWidget>
#include <array>

class CTabSheet : public QTabWidget {
 public:
  static constexpr int MAX_PAGES = 16;

  explicit CTabSheet(QWidget* parent = nullptr);

  // Appends a page (its widget, the id of the template it was made from, its tab
  // title). Ignored once MAX_PAGES pages exist. The page stays owned by the caller
  // until showPages() makes it a child of the sheet.
  void addPage(QWidget* page, int templateId, const QString& title);

  // Inserts a tab for every page added, in order, and shows the first page.
  void showPages();

  int pageCount() const { return count_; }
  int shownPage() const { return currentIndex() < 0 ? 0 : currentIndex(); }
  int templateId(int page) const { return page >= 0 && page < count_ ? pages_[page].templateId : 0; }

 private:
  struct Page {
    QWidget* page = nullptr;
    int templateId = 0;
    QString title;
  };
  std::array<Page, MAX_PAGES> pages_{};
  int count_ = 0;
};
