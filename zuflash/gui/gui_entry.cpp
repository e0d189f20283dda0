// The dialog program's entry, in a plug-in of its own so that a console command
// never loads the GUI libraries: zuflash loads it from its folder for --gui.
#include <QApplication>
#include <cstdlib>

#include "zuflash/console_output.h"
#include "zuflash/gui/gui_entry.h"
#include "zuflash/gui/main_dialog.h"

int run_main_dialog() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    print_error("zuflash: no display to show the dialog on\n");
    return 1;
  }
  static int argc = 1;
  static char name[] = "zuflash";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  int busy = 0;
  {
    CMainDlg dialog;
    main_dialog = &dialog;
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
