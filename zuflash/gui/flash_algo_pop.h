// "Add Flash Algorithm": lists the flash-algorithm files of the toolkit's flash
// folder with their descriptions and sizes, and lets the user pick one.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QTreeWidget;

class CFlashAlgoPOP : public QDialog {
 public:
  // Scans the toolkit's flash folder (or `folder` when given).
  explicit CFlashAlgoPOP(QWidget* parent = nullptr, const QString& folder = QString());

  // Adds every ".elf" file below `folder` (any case) to names, as its path below
  // `top`; sub-folders not beginning with '.' are scanned too. 0 when `folder`
  // cannot be listed.
  int scanFolder(const QString& top, const QString& folder);
  void onItemChanged();

  // The file name of the chosen row (relative to the flash folder); empty when the
  // list has no rows.
  QString chosenName() const;

  QStringList names;
  int selectedRow = 0;
  int selectedData = 0;

  QTreeWidget* list() const { return list_; }

 private:
  QTreeWidget* list_;
};
