// Every modal interaction of the dialogs goes through the prompter, so that tests
// can answer questions, pick files and run modal dialogs without blocking.
#pragma once

#include <QString>

class QDialog;
class QWidget;

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A question with OK and Cancel and the question icon; true for OK.
  virtual bool askOkCancel(QWidget* parent, const QString& text, const QString& caption);
  // A message box with one OK button and the information icon; `parent` may be null.
  virtual void info(QWidget* parent, const QString& text, const QString& caption);
  // An open-file dialog for one existing file; empty when cancelled.
  virtual QString openFile(QWidget* parent, const QString& filter);
  // Runs a dialog modally; its result code.
  virtual int exec(QDialog& dialog);
};

// The prompter in force: the one set last, else the real boxes.
Prompter& gui_prompter();
// Null puts the real boxes back. The caller keeps ownership.
void set_gui_prompter(Prompter* prompter);
