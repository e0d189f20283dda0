// Entry of the dialog program.
#pragma once

// Name of the plug-in that holds the dialogs, next to the program.
inline constexpr const char* ZUFLASH_GUI_PLUGIN = "zuflash_gui.so";
// Its entry point: int zuflash_gui_run(void), the exit code of the dialog program.
inline constexpr const char* ZUFLASH_GUI_ENTRY = "zuflash_gui_run";
using zuflash_gui_run_fn = int (*)();

// Runs the main dialog until it closes (the instance mark taken by the caller).
int run_main_dialog();
