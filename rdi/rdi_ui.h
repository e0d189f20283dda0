// The driver's use of the window system: the message pump while the target
// runs, the warning box of a failed connection, and the modal dialog.
#pragma once

// Dispatches the calling thread's pending window messages (nothing when the
// process has no GUI application).
void rdi_ui_pumpMessages();

// A warning box without owner.
void rdi_ui_messageBox(const char* text, const char* caption);
