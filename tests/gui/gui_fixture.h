// GUI test fixture: one offscreen QApplication for the process, the library and
// the device context reset around each test, install_dir at a temporary
// installation, a scripted prompter, and screenshots under build/screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>
#include <string>

#include "fixture.h"
#include "zuflash/gui/prompter.h"

class QWidget;

// Readable texts in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

// Answers the dialogs' questions from the test, never blocking.
class ScriptedPrompter : public Prompter {
 public:
  bool askOkCancel(QWidget*, const QString& text, const QString& caption) override;
  void info(QWidget*, const QString& text, const QString& caption) override;
  QString openFile(QWidget*, const QString& filter) override;
  int exec(QDialog& dialog) override;

  bool answerOk = false;
  QString fileToOpen;
  // Runs on a dialog instead of its modal loop; returns its result code.
  std::function<int(QDialog&)> onExec = [](QDialog&) { return int(QDialog::Rejected); };

  QStringList asked;  // "caption|text" of every question
  QStringList informed;  // "caption|text" of every message box
  QStringList filters;
  int execs = 0;
};

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The modules back to the program's start, install_dir at `dir`, the context initialised.
  static void init_at(const std::string& dir);
  static void reset_all();
  static std::string flash(const char* name) { return *dir_ + "/flash/" + name; }

  // Processes events until `done` holds or `ms` pass; the last value of `done`.
  static bool wait_for(const std::function<bool()>& done, int ms = 10000);

  // Writes the widget's image to build/screenshots/<name>.png.
  static void screenshot(QWidget* widget, const char* name);

  static std::string* dir_;
  ScriptedPrompter prompter_;
};
