// The About box: the program's version.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  QString version;  // shown in static 1001
  QLabel* versionLabel() const { return version_; }

 private:
  QLabel* version_;
};
