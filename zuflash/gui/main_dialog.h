// The programmer's main dialog: a tab sheet with the configuration and command
// pages, a coloured status line and a progress bar, driven by the operation
// worker through two messages.
#pragma once

#include <QDialog>
#include <cstdint>

#include "zuflash/gui/dialog_messages.h"

class CTabSheet;
class CColorStatic;
class CTextProgressCtrl;
class CPageConfig;
class CPageCommand;
class QPushButton;

// System-menu command ids of the About item (16 to 31).
inline constexpr int IDM_ABOUTBOX = 16;

class CMainDlg : public QDialog {
 public:
  explicit CMainDlg(QWidget* parent = nullptr);
  ~CMainDlg() override;

  // The handlers of the two messages; both answer 0.
  intptr_t onProgress(uintptr_t wParam, intptr_t lParam);
  intptr_t onStatus(uintptr_t wParam, const status_line* line);
  // A system-menu command: ids 16 to 31 run the About box.
  void onSysCommand(int id);
  // The "Close" button.
  void onCloseButton();

  int idle = 1;  // 0 while the worker runs

  CTabSheet* tabSheet() const { return tabSheet_; }
  CColorStatic* statusLine() const { return status_; }
  CTextProgressCtrl* progressBar() const { return progress_; }
  CPageConfig* pageConfig() const { return pageConfig_; }
  CPageCommand* pageCommand() const { return pageCommand_; }
  QPushButton* closeButton() const { return close_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool askExitWhileBusy();

  CTabSheet* tabSheet_;
  CColorStatic* status_;
  CTextProgressCtrl* progress_;
  CPageConfig* pageConfig_;
  CPageCommand* pageCommand_;
  QPushButton* close_;
};

// The one main dialog and its command page (null while none exists).
extern CMainDlg* main_dialog;
extern CPageCommand* command_page;
