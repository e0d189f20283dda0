#include "gui_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QWidget>
#include <cstdlib>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "platform/paths.h"
#include "zuflash/device_context.h"
#include "zuflash/gui/main_dialog.h"

std::string* GuiTest::dir_ = nullptr;

namespace {

QApplication* app() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return instance;
}

}  // namespace

bool ScriptedPrompter::askOkCancel(QWidget*, const QString& text, const QString& caption) {
  asked << caption + "|" + text;
  return answerOk;
}

void ScriptedPrompter::info(QWidget*, const QString& text, const QString& caption) { informed << caption + "|" + text; }

QString ScriptedPrompter::openFile(QWidget*, const QString& filter) {
  filters << filter;
  return fileToOpen;
}

int ScriptedPrompter::exec(QDialog& dialog) {
  ++execs;
  return onExec(dialog);
}

void GuiTest::SetUpTestSuite() {
  app();
  dir_ = new std::string(zufix::temp_dir(std::string("gui-") +
                                         ::testing::UnitTest::GetInstance()->current_test_suite()->name()));
  zufix::make_install(*dir_, false);
}

void GuiTest::TearDownTestSuite() {
  delete dir_;
  dir_ = nullptr;
}

void GuiTest::reset_all() {
  context_reset();
  devdb_reset();
  config_reset();
  adapter_reset();
  errors_reset();
  gui_operations_reset();
}

void GuiTest::init_at(const std::string& dir) {
  reset_all();
  platform::set_install_dir_from(dir + "/zuflash");
  context_init();
}

void GuiTest::SetUp() {
  init_at(*dir_);
  QFile::remove(QString::fromStdString(*dir_ + "/zuflashLastConfig.ini"));
  set_gui_prompter(&prompter_);
}

void GuiTest::TearDown() {
  set_gui_prompter(nullptr);
  main_dialog = nullptr;
  command_page = nullptr;
  reset_all();
}

bool GuiTest::wait_for(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

void GuiTest::screenshot(QWidget* widget, const char* name) {
  QDir().mkpath(TARVEX_SCREENSHOT_DIR);
  widget->grab().save(QString(TARVEX_SCREENSHOT_DIR) + "/" + name + ".png");
}

// Fontconfig keeps a cache for the life of the process that the leak checker
// reports at exit; it is the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
