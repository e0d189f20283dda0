#include "zuflash/gui/prompter.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

bool Prompter::askOkCancel(QWidget* parent, const QString& text, const QString& caption) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
         QMessageBox::Ok;
}

void Prompter::info(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox::information(parent, caption, text, QMessageBox::Ok);
}

QString Prompter::openFile(QWidget* parent, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

int Prompter::exec(QDialog& dialog) { return dialog.exec(); }

namespace {
Prompter real_prompter;
Prompter* current = nullptr;
}  // namespace

Prompter& gui_prompter() { return current != nullptr ? *current : real_prompter; }

void set_gui_prompter(Prompter* prompter) { current = prompter; }
