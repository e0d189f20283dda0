// The dialog program seen from the console: zuflash runs its dialogs from a
// plug-in of their own, in a second process, and the two talk through an
// instance mark, a socket and a status pipe.
#pragma once

// The GUI's instance mark: while a dialog of zuflash runs, its process holds the
// per-user lock of this name, and every other zuflash process refuses to run.
inline constexpr const char* ZUFLASH_INSTANCE_MARK = "AFX_ZUFLASH_CPP__12036F8B_8301_46e2_ADC5_A14A44A85877__";

// Name of the plug-in that holds the dialogs, next to the program.
inline constexpr const char* ZUFLASH_GUI_PLUGIN = "zuflash_gui.so";
// Its entry point: int zuflash_gui_run(void), the exit code of the dialog program.
inline constexpr const char* ZUFLASH_GUI_ENTRY = "zuflash_gui_run";
using zuflash_gui_run_fn = int (*)();

// Runs the dialog program in this process; returns the exit code to end with.
int launch_gui();

// What the running GUI is asked over its socket.
inline constexpr const char* ZUFLASH_RAISE_REQUEST = "raise\n";

// The dialog process tells the process that launched it (when one waits) how its
// start went, once: up, or the reason it cannot run (also on standard error and
// in the log; returns 1, the exit code to end with).
void gui_started();
int gui_start_failed(const char* reason);
// The byte that says "the dialog is up".
inline constexpr const char* GUI_STARTED_MARK = "\x06";
// A message of the dialog's libraries (`serious`: an error, not a warning):
// standard error, the log, and, while the dialog is not up yet, the launcher.
void gui_message(const char* text, bool serious);
