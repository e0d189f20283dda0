// The dialog program's entry, in a plug-in of its own so that a console command
// never loads the GUI libraries: zuflash loads it from its folder for --gui.
#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "platform/instance.h"
#include "zuflash/gui/gui_entry.h"
#include "zuflash/gui/main_dialog.h"
#include "zuflash/gui/second_start.h"
#include "zuflash/launch_gui.h"

namespace {

// Qt's own messages go where the program's go.
void qt_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
  gui_message(text.toLocal8Bit().constData(), type == QtCriticalMsg || type == QtFatalMsg);
}

}  // namespace

int run_main_dialog() {
  if (!platform::display_available()) return gui_start_failed("zuflash: no display to show the dialog on\n");
  qInstallMessageHandler(qt_message);
  static int argc = 1;
  static char name[] = "zuflash";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  int busy = 0;
  {
    CMainDlg dialog;
    main_dialog = &dialog;
    SecondStartListener laterStarts(&dialog, ZUFLASH_INSTANCE_MARK);
    QTimer::singleShot(0, &dialog, [] { gui_started(); });
    dialog.exec();
    busy = dialog.idle == 0;
    // Left while an operation runs (the user confirmed): the worker still uses the
    // dialog, the device context and the connection, so the process ends here.
    if (busy) std::_Exit(0);
    main_dialog = nullptr;
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) int zuflash_gui_run() { return run_main_dialog(); }
