// Entry of zuflash: single-instance rule, GUI re-launch, logging, device context,
// command line and the exit code; plus two small helpers of the programmer.
#pragma once

// The GUI's instance mark: while a dialog of zuflash runs, its process holds the
// per-user lock of this name, and every other zuflash process refuses to run.
inline constexpr const char* ZUFLASH_INSTANCE_MARK = "AFX_ZUFLASH_CPP__12036F8B_8301_46e2_ADC5_A14A44A85877__";

// The whole of main: returns the process exit code (0 success, 1 failure).
int zuflash_main(int argc, char* argv[]);

// install_dir := the program's folder, ending with its separator.
void init_install_dir();

// "Error occurs:%s\n" on standard error with the text of last_error, then last_error := 0.
void print_last_error();

// Pointer to the last '.' of name; null for an empty name, a name without '.', or
// one whose only '.' is its first character.
const char* file_extension(const char* name);

// Runs the dialog program in this process; returns the exit code to end with.
int launch_gui();

// A start while the GUI runs: "There is already an instance running." on standard
// error and, with a display, the running GUI asked to show its message box and
// come to the front. Returns the exit code, 1.
int refuse_second_start();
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
