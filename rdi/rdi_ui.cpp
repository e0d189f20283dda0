#include "rdi/rdi_ui.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include "platform/winsys.h"

void rdi_ui_pumpMessages() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void rdi_ui_messageBox(const char* text, const char* caption) {
  namespace ws = platform::winsys;
  // A box answered by the host, or no GUI to show it in: the window-system layer.
  if (ws::message_box_handler() != nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    ws::message_box(nullptr, text, caption, ws::ICON_WARNING);
    return;
  }
  QMessageBox::warning(nullptr, QString::fromLocal8Bit(caption), QString::fromLocal8Bit(text));
}
