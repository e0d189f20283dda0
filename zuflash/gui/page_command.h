// The "Command" page: image file, the flash driver whose sectors are shown, the
// sectors to work on, the offset sector, the erase/verify/run flags, and the four
// operation buttons that start the worker.
#pragma once

#include <QString>
#include <QWidget>
#include <array>

class CCheckListCtrl;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidgetItem;

// The operation code of the worker started last (process-wide).
extern int operation_code;

class CPageCommand : public QWidget {
 public:
  explicit CPageCommand(QWidget* parent = nullptr);

  // What the page does whenever it is shown: fillDriverCombo, refreshSectorList.
  void refresh();
  void fillDriverCombo();
  void refreshSectorList();
  void deriveEraseType();

  void onDataFileChanged(const QString& text);
  void onBrowse();
  void onOffsetChanged(const QString& text);
  // Editing of the offset ended (focus left, Return, or an operation starts): a
  // text that is not the offset in use is refused. False when it was.
  bool onOffsetEditingFinished();
  void onDriverSelected(int index);
  void onSectorChanged(QTreeWidgetItem* item, int column);
  void onAllSectorsSet(bool checked);
  // Starts the worker for operation `op` (1 erase, 2 blank check, 3 program, 4 verify).
  void startOperation(int op);

  // While the worker runs: the operation buttons and every input that changes the
  // device context are disabled, the status line is cleared and the dialog is busy.
  void setBusy();
  void setIdle();

  int shownDriver = 0;
  QString listedPath;

  CCheckListCtrl* sectorList() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setInputsEnabled(bool enabled);
  // The offset in use back in the box, and the reason in red on the status line.
  void refuseOffset();
  // The Data File box names a readable image of a known kind, now the context's;
  // else the reason in red and false.
  bool takeImage();
  void setOffsetReadOnly(bool readOnly);

  bool imageKindKnown_ = false;  // the box's extension names an image kind
  bool offsetRefused_ = false;   // the status line shows why an offset was refused

  CCheckListCtrl* list_;
  QComboBox* drivers_;
  QLineEdit* dataFile_;
  QPushButton* browse_;
  QLineEdit* offset_;
  QCheckBox* autoErase_;
  QCheckBox* autoVerify_;
  QCheckBox* postRun_;
  std::array<QPushButton*, 4> buttons_{};  // program, erase, verify, blank check
};
