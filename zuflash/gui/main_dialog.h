// The programmer's main dialog: a tab sheet with the configuration and command
// pages, a coloured status line and a progress bar, driven by the operation
// worker through two messages.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

#include "lowlevel/flash_progress.h"
#include "zuflash/gui/colorref.h"

class CTabSheet;
class CColorStatic;
class CTextProgressCtrl;
class CPageConfig;
class CPageCommand;
class QPushButton;

// Messages to the main dialog. Progress: wParam 1 begin (lParam total), 5 title
// (lParam const char*), 3 step (lParam count), 2 done, 4 failed.
inline constexpr uint32_t WM_ZU_PROGRESS = 3024;
// Status line: wParam 1 clear, 2 text and colour of the status_line* in lParam,
// 3 the text of last_error in the record's colour, then last_error := 0.
inline constexpr uint32_t WM_ZU_STATUS = 3025;

inline constexpr COLORREF COLOR_OK = 0x007F00;     // dark green
inline constexpr COLORREF COLOR_ERROR = 0x0000FF;  // red

struct status_line {
  const char* text;
  COLORREF colour;
};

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

// Delivers a message to the main dialog and waits until it was handled: directly
// on the dialog's thread, else through its event loop. 0 without a dialog.
intptr_t zu_send(uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Runs `fn` on the main dialog's thread and waits for it (directly when already there).
void zu_invoke(const std::function<void()>& fn);
// WM_ZU_STATUS 2 with `text` in `colour`.
void zu_status(const char* text, COLORREF colour);

// The dialog's progress callbacks for the flash operations.
extern const flash_progress gui_progress;

// The operations the worker runs, by operation code; the flash operations unless
// a test put others in place.
using gui_operation_fn = int (*)(const flash_progress* progress);
struct gui_operation_table {
  gui_operation_fn erase;
  gui_operation_fn blankcheck;
  gui_operation_fn program;
  gui_operation_fn verify;
};
extern gui_operation_table gui_operations;
void gui_operations_reset();

enum operation_code : int {
  OP_ERASE = 1,
  OP_BLANK_CHECK = 2,
  OP_PROGRAM = 3,
  OP_VERIFY = 4,
};

// Thread routine of one operation; reports to the main dialog. Ends with 0.
int operation_worker(int op);


