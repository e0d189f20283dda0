// The main dialog: the worker's status texts and colours, the progress protocol,
// the busy lock-out, closing, keys and the About box.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "gui_fixture.h"
#include "lowlevel/errors.h"
#include "zuflash/device_context.h"
#include "zuflash/gui/about_dlg.h"
#include "zuflash/gui/color_static.h"
#include "zuflash/gui/main_dialog.h"
#include "zuflash/gui/page_command.h"
#include "zuflash/gui/page_config.h"
#include "zuflash/gui/tab_sheet.h"
#include "zuflash/gui/text_progress_ctrl.h"
#include "zuflash/gui/second_start.h"
#include "zuflash/gui/widget_ids.h"
#include "platform/instance.h"
#include "zuflash/launch_gui.h"
#include "zuflash/zuflash_entry.h"

namespace {

// The scripted operation: its result and the code it leaves.
std::atomic<int> op_result{1};
std::atomic<int> op_code{0};
std::atomic<int> op_calls{0};
std::atomic<bool> op_hold{false};  // the operation waits while set
QString status_when_called;

int fake_op(const flash_progress*) {
  ++op_calls;
  zu_invoke([] { status_when_called = main_dialog->statusLine()->text(); });
  for (int i = 0; i < 10000 && op_hold; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (op_code != 0) error_raise(op_code);
  return op_result;
}

class MainDialog : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    op_result = 1;
    op_code = 0;
    op_calls = 0;
    op_hold = false;
    status_when_called.clear();
    gui_operations = {fake_op, fake_op, fake_op, fake_op};
    dlg = new CMainDlg;
    main_dialog = dlg;
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
  }
  void TearDown() override {
    op_hold = false;
    wait_for([this] { return dlg->idle == 1; });
    delete dlg;
    GuiTest::TearDown();
  }

  // Runs the worker on its own thread, as a button would, and waits for its end.
  void run_worker(int op) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      operation_worker(op);
      done = true;
    });
    EXPECT_TRUE(wait_for([&] { return done.load(); }));
    t.join();
  }
  QString status() const { return dlg->statusLine()->text(); }
  COLORREF colour() const { return dlg->statusLine()->textColour; }
  QPushButton* button(int id) const { return find_id<QPushButton>(dlg, id); }

  CMainDlg* dlg = nullptr;
};

struct worker_case {
  int op;
  int result;
  int code;
  const char* text;
  COLORREF colour;
};

TEST_F(MainDialog, WorkerShowsOneResultPerOperation) {
  const worker_case cases[] = {
      {OP_ERASE, 1, 0, "Erase Done.", COLOR_OK},
      {OP_ERASE, 0, 0, "Erase Failed!", COLOR_ERROR},
      {OP_ERASE, 0, ERR_USB_COMM, nullptr, COLOR_ERROR},
      {OP_BLANK_CHECK, 1, 0, "Flash is Blank !", COLOR_OK},
      {OP_BLANK_CHECK, 0, ERR_BLANK_CHECK, "Flash not Blank !!!", COLOR_OK},
      {OP_BLANK_CHECK, 0, ERR_ADAPTER_NOT_FOUND, nullptr, COLOR_ERROR},
      {OP_PROGRAM, 1, 0, "Program Done.", COLOR_OK},
      {OP_PROGRAM, 0, 0, "Program Failed!", COLOR_ERROR},
      {OP_PROGRAM, 0, ERR_VERIFY, nullptr, COLOR_ERROR},
      {OP_VERIFY, 1, 0, "Verify OK.", COLOR_OK},
      {OP_VERIFY, 0, ERR_VERIFY, "Verify Failed!", COLOR_ERROR},
      {OP_VERIFY, 0, ERR_IMAGE_OPEN, nullptr, COLOR_ERROR},
  };
  for (const worker_case& c : cases) {
    op_result = c.result;
    op_code = c.code;
    error_raise(ERR_UNKNOWN + 5);  // an old code: the worker starts from none
    run_worker(c.op);
    // Without a text of its own the status shows the code's text, and clears the code.
    const QString want = c.text != nullptr ? QString(c.text) : QString(error_text(c.code));
    EXPECT_EQ(status(), want) << c.op << " " << c.code;
    EXPECT_EQ(colour(), c.colour) << c.op << " " << c.code;
    // Shown, the code is spent, with a text of its own too: a "not blank" left
    // behind would be shown as the reason of whatever fails next.
    EXPECT_EQ(last_error, 0) << c.op << " " << c.code;
    EXPECT_EQ(dlg->idle, 1);
  }
}

TEST_F(MainDialog, ChipEraseShowsItsNoteFirst) {
  zuflash_context.eraseType = ERASE_CHIP;
  run_worker(OP_ERASE);
  EXPECT_EQ(status_when_called, "full chip erase, takes a few seconds...");
  EXPECT_EQ(status(), "Erase Done.");

  zuflash_context.eraseType = ERASE_SECTORS;
  run_worker(OP_ERASE);
  EXPECT_EQ(status_when_called, "") << "the worker clears the line; no note for a sector erase";
  screenshot(dlg, "main_dialog_erase_done");
}

TEST_F(MainDialog, ProgressMessagesDriveTheBar) {
  CTextProgressCtrl* bar = dlg->progressBar();
  EXPECT_FALSE(bar->isVisible());
  std::atomic<int> stage{0};
  std::thread t([&] {
    gui_progress.begin(200, "Program");
    stage = 1;
    while (stage == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gui_progress.step(50);
    zu_send(WM_ZU_PROGRESS, 7, 123);  // unknown: nothing
    stage = 3;
    while (stage == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gui_progress.begin(100, "Verify");
    gui_progress.step(100);
    stage = 5;
    while (stage == 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gui_progress.done();
    stage = 7;
  });
  ASSERT_TRUE(wait_for([&] { return stage == 1; }));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->showText());
  EXPECT_EQ(bar->send(PBM_GETRANGE, 0), 200);
  EXPECT_EQ(bar->windowText(), "Program: ");
  stage = 2;
  ASSERT_TRUE(wait_for([&] { return stage == 3; }));
  EXPECT_EQ(bar->pos(), 50);
  EXPECT_EQ(bar->shownText(), "25%");
  screenshot(dlg, "main_dialog_progress");
  stage = 4;
  ASSERT_TRUE(wait_for([&] { return stage == 5; }));
  EXPECT_EQ(bar->send(PBM_GETRANGE, 0), 100) << "a second begin starts a new pass";
  EXPECT_EQ(bar->shownText(), "100%");
  stage = 6;
  ASSERT_TRUE(wait_for([&] { return stage == 7; }));
  t.join();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(bar->pos(), 0);
  EXPECT_FALSE(bar->showText());
  EXPECT_EQ(bar->windowText(), "");
  gui_progress.failed();  // from the dialog's own thread too: no wait on itself
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(MainDialog, BusyDialogLocksItsInputsAndStartsOneWorker) {
  zufix::write_file(*dir_ + "/busy.bin", "x");
  find_id<QLineEdit>(dlg, 1022)->setText(QString::fromStdString(*dir_ + "/busy.bin"));
  op_hold = true;
  QPushButton* program = button(1012);
  QTest::mouseClick(program, Qt::LeftButton);
  ASSERT_TRUE(wait_for([] { return op_calls == 1; }));
  EXPECT_EQ(dlg->idle, 0);
  EXPECT_EQ(operation_code, OP_PROGRAM);
  for (int id : {1012, 1018, 1014, 1006}) EXPECT_FALSE(button(id)->isEnabled()) << id;
  EXPECT_FALSE(dlg->pageConfig()->isEnabled()) << "the context must not change under the worker";
  EXPECT_FALSE(find_id<QWidget>(dlg, 1022)->isEnabled());
  program->click();  // disabled: ignored
  dlg->pageCommand()->startOperation(OP_ERASE);  // even a direct start waits its turn
  op_hold = false;
  ASSERT_TRUE(wait_for([this] { return dlg->idle == 1; }));
  QTest::qWait(20);
  EXPECT_EQ(op_calls, 1);
  for (int id : {1012, 1018, 1014, 1006}) EXPECT_TRUE(button(id)->isEnabled()) << id;
  EXPECT_TRUE(dlg->pageConfig()->isEnabled());
  EXPECT_EQ(status(), "Program Done.");
}

TEST_F(MainDialog, CloseButtonSavesOnlyWhenIdle) {
  const QString ini = QString::fromStdString(*dir_ + "/zuflashLastConfig.ini");
  // Title-bar close while idle: the dialog ends, nothing written.
  dlg->close();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  EXPECT_FALSE(QFile::exists(ini));
  EXPECT_TRUE(prompter_.asked.isEmpty());

  dlg->show();
  button(1)->click();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_TRUE(QFile::exists(ini));
}

TEST_F(MainDialog, ClosingWhileBusyAsksFirst) {
  const QString ini = QString::fromStdString(*dir_ + "/zuflashLastConfig.ini");
  op_hold = true;
  button(1018)->click();
  ASSERT_TRUE(wait_for([] { return op_calls == 1; }));

  prompter_.answerOk = false;
  button(1)->click();
  dlg->close();
  EXPECT_TRUE(dlg->isVisible()) << "Cancel: back to the dialog";
  ASSERT_EQ(prompter_.asked.size(), 2);
  EXPECT_EQ(prompter_.asked[0],
            "ZuFlash Tips|Flash Operation is Active, Are you sure you want to Exit?\n 'OK' to Exit. 'Cancel' Back to "
            "ZuFlash");

  prompter_.answerOk = true;
  button(1)->click();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(QFile::exists(ini)) << "leaving while busy saves nothing";
}

TEST_F(MainDialog, EscapeAndReturnDoNotClose) {
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(dlg, key);
    QTest::keyClick(find_id<QWidget>(dlg, 1022), key);
    EXPECT_TRUE(dlg->isVisible()) << key;
  }
}

TEST_F(MainDialog, AboutBoxShowsTheVersion) {
  QString shown;
  prompter_.onExec = [&](QDialog& d) {
    auto* about = dynamic_cast<CAboutDlg*>(&d);
    if (about != nullptr) {
      shown = find_id<QLabel>(about, 1001)->text();
      screenshot(about, "about_box");
    }
    return int(QDialog::Accepted);
  };
  dlg->onSysCommand(IDM_ABOUTBOX + 3);
  EXPECT_EQ(shown, "ZuFlash Version 1.3.5");
  dlg->onSysCommand(32);
  EXPECT_EQ(prompter_.execs, 1) << "other system commands are not the About item";
}

TEST_F(MainDialog, LayoutOfBothPages) {
  EXPECT_EQ(dlg->windowTitle(), "Tarvex Cortex Flash Programmer");
  EXPECT_EQ(dlg->tabSheet()->tabText(0), "Config");
  EXPECT_EQ(dlg->tabSheet()->tabText(1), "Command");
  EXPECT_EQ(command_page, dlg->pageCommand());
  EXPECT_EQ(dlg->statusLine()->textColour, COLOR_ERROR);
  screenshot(dlg, "main_dialog_config");
  dlg->tabSheet()->setCurrentIndex(1);
  screenshot(dlg, "main_dialog_command");
}

TEST_F(MainDialog, SecondStartShowsTheBoxAndRaisesTheDialog) {
  const std::string ns = "gui-second-" + std::to_string(getpid());
  setenv("TARVEX_INSTANCE_NS", ns.c_str(), 1);
  platform::InstanceLock mark;
  ASSERT_TRUE(mark.acquire(ZUFLASH_INSTANCE_MARK));
  SecondStartListener laterStarts(dlg, ZUFLASH_INSTANCE_MARK);
  ASSERT_TRUE(laterStarts.listening());
  const QString box = "ZuFlash Info|There is already an instance running.";
  auto raised = [this] { return dlg->isVisible() && !dlg->isMinimized(); };

  // What a second start does, in this process.
  dlg->showMinimized();
  EXPECT_EQ(refuse_second_start(), 1);
  ASSERT_TRUE(wait_for([this] { return prompter_.informed.size() == 1; }));
  EXPECT_EQ(prompter_.informed[0], box);
  EXPECT_TRUE(wait_for(raised));

  // The real program, with a display and without one.
  const std::string program = std::string(TARVEX_BIN_DIR) + "/zuflash";
  const std::string home = zufix::temp_dir("gui-second");
  struct Case {
    const char* display;
    int boxes;  // message boxes shown so far
  };
  for (const Case& c : {Case{"offscreen", 2}, Case{"", 2}}) {
    dlg->showMinimized();
    const zufix::result r = zufix::run(program, {"erase", "SIM-M3"},
                                       {{"TARVEX_INSTANCE_NS", ns}, {"HOME", home}, {"QT_QPA_PLATFORM", c.display},
                                        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(r.exitCode, 1) << c.display;
    EXPECT_EQ(r.err, "There is already an instance running.\n") << c.display;
    wait_for([&] { return prompter_.informed.size() == c.boxes; }, 3000);
    QTest::qWait(200);
    EXPECT_EQ(prompter_.informed.size(), c.boxes) << c.display;
    EXPECT_EQ(raised(), *c.display != '\0') << c.display;
  }
  unsetenv("TARVEX_INSTANCE_NS");
  zufix::remove_instance_files(ns);
}

}  // namespace
