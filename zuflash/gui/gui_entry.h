// Entry of the dialog program.
#pragma once

// Runs the main dialog until it closes (the instance mark taken by the caller).
int run_main_dialog();
