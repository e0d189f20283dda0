// A report list whose rows carry check boxes and whose first column header carries
// a check-all box.
#pragma once

#include <QHeaderView>
#include <QPixmap>
#include <QTreeWidget>
#include <array>
#include <functional>

// Row state images: 1 unchecked, 2 checked.
inline constexpr int CHECK_STATE_UNCHECKED = 1;
inline constexpr int CHECK_STATE_CHECKED = 2;

class CCheckListCtrl;

// The list's header: item 0 shows a check box that checks or unchecks every row.
class CCheckHeadCtrl : public QHeaderView {
 public:
  explicit CCheckHeadCtrl(CCheckListCtrl* list);

  // The image of header item 0: CHECK_STATE_UNCHECKED or CHECK_STATE_CHECKED.
  int image() const { return image_; }
  void setImage(int image);
  // A click on header item `section`; only item 0 counts.
  void onItemClick(int section);

 private:
  CCheckListCtrl* list_;
  int image_ = CHECK_STATE_UNCHECKED;
};

class CCheckListCtrl : public QTreeWidget {
 public:
  explicit CCheckListCtrl(QWidget* parent = nullptr);

  // Installs the check-all header, once; later calls do nothing. Result 1.
  int init();
  bool initialised() const { return initialised_; }
  CCheckHeadCtrl* headCtrl() const { return head_; }

  // Adds a row with the column texts; checked or not.
  QTreeWidgetItem* addRow(const QStringList& texts, bool checked);
  int rowState(int row) const;  // CHECK_STATE_*
  void setRowState(int row, int state);

  // Keeps the header box in step with the rows: checked when no row is unchecked.
  void syncHeader();

  // Called after a header click has set every row (the per-row item-changed
  // notifications are held back during it), with the new state.
  std::function<void(bool checked)> onAllRowsSet;

  // The images of the header box, index = image number.
  const QPixmap& image(int i) const { return images_[static_cast<size_t>(i)]; }

 private:
  bool initialised_ = false;
  CCheckHeadCtrl* head_ = nullptr;
  std::array<QPixmap, 3> images_;
};
