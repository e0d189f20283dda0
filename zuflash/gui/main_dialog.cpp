#include "zuflash/gui/main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <cstring>
#include <string>

#include "lowlevel/errors.h"
#include "zuflash/device_context.h"
#include "zuflash/error_cause.h"
#include "zuflash/flash_operations.h"
#include "zuflash/gui/about_dlg.h"
#include "zuflash/gui/color_static.h"
#include "zuflash/gui/last_config.h"
#include "zuflash/gui/page_command.h"
#include "zuflash/gui/page_config.h"
#include "zuflash/gui/prompter.h"
#include "zuflash/gui/tab_sheet.h"
#include "zuflash/gui/text_progress_ctrl.h"
#include "zuflash/gui/widget_ids.h"

CMainDlg* main_dialog = nullptr;
CPageCommand* command_page = nullptr;

namespace {

const char* const BUSY_EXIT_TEXT =
    "Flash Operation is Active, Are you sure you want to Exit?\n 'OK' to Exit. 'Cancel' Back to ZuFlash";
const char* const BUSY_EXIT_CAPTION = "ZuFlash Tips";
const char* const SAVE_FAILED_CAPTION = "ZuFlash Info";

void progress_begin(uint32_t total, const char* title) {
  zu_send(WM_ZU_PROGRESS, 1, static_cast<intptr_t>(total));
  zu_send(WM_ZU_PROGRESS, 5, reinterpret_cast<intptr_t>(title));
}
void progress_done() { zu_send(WM_ZU_PROGRESS, 2, 0); }
void progress_failed() { zu_send(WM_ZU_PROGRESS, 4, 0); }
void progress_step(uint32_t current) { zu_send(WM_ZU_PROGRESS, 3, static_cast<intptr_t>(current)); }

// The text of the current error code in `colour`; the code is cleared.
void show_error_code(COLORREF colour) {
  const status_line line{nullptr, colour};
  zu_send(WM_ZU_STATUS, 3, reinterpret_cast<intptr_t>(&line));
}

}  // namespace

const flash_progress gui_progress = {progress_begin, progress_done, progress_failed, progress_step};

gui_operation_table gui_operations = {zuflash_erase, zuflash_blankcheck, zuflash_program, zuflash_verify};

void gui_operations_reset() {
  gui_operations = {zuflash_erase, zuflash_blankcheck, zuflash_program, zuflash_verify};
}

void zu_invoke(const std::function<void()>& fn) {
  CMainDlg* dlg = main_dialog;
  if (dlg == nullptr) return;
  // Waiting on the dialog's own thread would never end: call directly there.
  if (QThread::currentThread() == dlg->thread()) fn();
  else QMetaObject::invokeMethod(dlg, fn, Qt::BlockingQueuedConnection);
}

intptr_t zu_send(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  intptr_t result = 0;
  zu_invoke([&] {
    if (main_dialog == nullptr) return;
    if (msg == WM_ZU_PROGRESS) result = main_dialog->onProgress(wParam, lParam);
    else if (msg == WM_ZU_STATUS) result = main_dialog->onStatus(wParam, reinterpret_cast<const status_line*>(lParam));
  });
  return result;
}

int dialog_idle() { return main_dialog == nullptr || main_dialog->idle != 0 ? 1 : 0; }

void dialog_mark_idle(int idle) {
  if (main_dialog != nullptr) main_dialog->idle = idle;
}

void dialog_enable_config(bool enabled) {
  if (main_dialog != nullptr && main_dialog->pageConfig() != nullptr) main_dialog->pageConfig()->setEnabled(enabled);
}

QWidget* dialog_window() { return main_dialog; }

void dialog_refresh_command_page() {
  if (command_page != nullptr && command_page->isVisible()) command_page->refresh();
}

void zu_status(const char* text, COLORREF colour) {
  const status_line line{text, colour};
  zu_send(WM_ZU_STATUS, 2, reinterpret_cast<intptr_t>(&line));
}

CMainDlg::CMainDlg(QWidget* parent) : QDialog(parent) {
  set_id(this, 104);
  setWindowTitle("Tarvex Cortex Flash Programmer");
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));

  // The "About" command, in place of the window's system menu.
  auto* about = new QAction("&About ZuFlash...", this);
  QObject::connect(about, &QAction::triggered, this, [this] { onSysCommand(IDM_ABOUTBOX); });
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  tabSheet_ = set_id(new CTabSheet(this), 1000);
  status_ = set_id(new CColorStatic(this), 1036);
  status_->setMinimumHeight(status_->fontMetrics().height() + 6);
  status_->setWordWrap(true);
  progress_ = set_id(new CTextProgressCtrl(this), 1023);
  progress_->setFixedHeight(progress_->fontMetrics().height() + 8);
  // Its place stays when it hides, so that the dialog keeps its size.
  QSizePolicy keepPlace = progress_->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  progress_->setSizePolicy(keepPlace);
  close_ = set_id(new QPushButton("Close", this), 1);
  close_->setAutoDefault(false);
  QObject::connect(close_, &QPushButton::clicked, this, [this] { onCloseButton(); });

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_, 1);
  bottom->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabSheet_, 1);
  layout->addWidget(progress_);
  layout->addLayout(bottom);

  status_->textColour = COLOR_ERROR;
  status_->redraw();

  pageConfig_ = new CPageConfig;
  pageCommand_ = new CPageCommand;
  tabSheet_->addPage(pageConfig_, 103, "Config");
  tabSheet_->addPage(pageCommand_, 105, "Command");
  tabSheet_->showPages();
  command_page = pageCommand_;
  QObject::connect(tabSheet_, &QTabWidget::currentChanged, this, [this](int index) {
    if (tabSheet_->widget(index) == pageCommand_) pageCommand_->refresh();
  });

  progress_->send(PBM_SETPOS, 0);
  progress_->send(PBM_SETSHOWTEXT, 0);
  progress_->setWindowText(QString());
  progress_->hide();
  resize(560, 520);
}

CMainDlg::~CMainDlg() {
  if (command_page == pageCommand_) command_page = nullptr;
  if (main_dialog == this) main_dialog = nullptr;
}

intptr_t CMainDlg::onProgress(uintptr_t wParam, intptr_t lParam) {
  switch (wParam) {
    case 1:
      progress_->show();
      progress_->send(PBM_SETSHOWTEXT, 1);
      progress_->send(PBM_SETRANGE32, 0, lParam);
      progress_->repaint();
      break;
    case 5: {
      const char* title = reinterpret_cast<const char*>(lParam);
      progress_->setWindowText(QString::fromLocal8Bit(title != nullptr ? title : "") + ": ");
      progress_->repaint();
      break;
    }
    case 3:
      progress_->send(PBM_SETPOS, static_cast<uintptr_t>(lParam));
      break;
    case 2:
    case 4:
      progress_->send(PBM_SETPOS, 0);
      progress_->send(PBM_SETSHOWTEXT, 0);
      progress_->setWindowText(QString());
      progress_->repaint();
      progress_->hide();
      break;
    default:
      break;
  }
  return 0;
}

intptr_t CMainDlg::onStatus(uintptr_t wParam, const status_line* line) {
  switch (wParam) {
    case 1:
      status_->setText(QString());
      status_->textColour = 0;
      break;
    case 2:
      if (line == nullptr) return 0;
      status_->setText(QString::fromLocal8Bit(line->text != nullptr ? line->text : ""));
      status_->textColour = line->colour;
      break;
    case 3: {
      if (line == nullptr) return 0;
      const char* text = last_error_text();
      std::string shown = text != nullptr ? text : "";
      if (const std::string cause = error_cause_line(); !cause.empty()) shown += "\n" + cause;
      status_->setText(QString::fromLocal8Bit(shown.c_str()));
      status_->textColour = line->colour;
      error_clear();
      break;
    }
    default:
      return 0;
  }
  status_->redraw();
  return 0;
}

void CMainDlg::onSysCommand(int id) {
  if ((id & 0xFFF0) != IDM_ABOUTBOX) return;
  CAboutDlg about(this);
  gui_prompter().exec(about);
}

bool CMainDlg::askExitWhileBusy() { return gui_prompter().askOkCancel(this, BUSY_EXIT_TEXT, BUSY_EXIT_CAPTION); }

void CMainDlg::onCloseButton() {
  if (idle != 0) {
    const std::string path = last_config_path();
    int error = 0;
    if (last_config_write(path, &error) == 0) {
      // The old file stays whole; the user learns that this run's choices are not in it.
      gui_prompter().info(this,
                          QString("The settings could not be saved in %1: %2.\nThe next start uses the settings "
                                  "saved before.")
                              .arg(QString::fromLocal8Bit(path.c_str()), QString::fromLocal8Bit(std::strerror(error))),
                          SAVE_FAILED_CAPTION);
    }
    accept();
    return;
  }
  if (askExitWhileBusy()) accept();
}

void CMainDlg::closeEvent(QCloseEvent* event) {
  if (idle == 0 && !askExitWhileBusy()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void CMainDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();  // neither key closes the dialog
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

int operation_worker(int op) {
  zu_invoke([] {
    if (command_page != nullptr) command_page->setBusy();
  });
  error_clear();
  switch (op) {
    case OP_ERASE:
      if (zuflash_context.eraseType == ERASE_CHIP) zu_status("full chip erase, takes a few seconds...", COLOR_OK);
      if (gui_operations.erase(&gui_progress) != 0) zu_status("Erase Done.", COLOR_OK);
      else if (last_error == 0) zu_status("Erase Failed!", COLOR_ERROR);
      else show_error_code(COLOR_ERROR);
      break;
    case OP_BLANK_CHECK:
      if (gui_operations.blankcheck(&gui_progress) != 0) zu_status("Flash is Blank !", COLOR_OK);
      else if (last_error == ERR_BLANK_CHECK) zu_status("Flash not Blank !!!", COLOR_OK);
      else show_error_code(COLOR_ERROR);
      break;
    case OP_PROGRAM:
      if (gui_operations.program(&gui_progress) != 0) zu_status("Program Done.", COLOR_OK);
      else if (last_error == 0) zu_status("Program Failed!", COLOR_ERROR);
      else show_error_code(COLOR_ERROR);
      break;
    case OP_VERIFY:
      if (gui_operations.verify(&gui_progress) != 0) zu_status("Verify OK.", COLOR_OK);
      else if (last_error == ERR_VERIFY) zu_status("Verify Failed!", COLOR_ERROR);
      else show_error_code(COLOR_ERROR);
      break;
    default:
      break;
  }
  // The result is shown: its code is spent. Left behind, a "not blank" or a
  // verify mismatch would stand in for the reason of whatever fails next.
  error_clear();
  zu_invoke([] {
    if (command_page != nullptr) command_page->setIdle();
  });
  return 0;
}
