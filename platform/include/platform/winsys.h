// The process's window-system services that a driver library shares with the
// program that loaded it: message boxes and modal dialogs. One copy per
// process (a shared library), so that a host program can answer the boxes and
// dialogs that a driver shows; without an answer installed, a message box is
// written to standard error and never blocks, and a modal dialog runs itself.
#pragma once

namespace platform::winsys {

enum Icon : unsigned { ICON_INFORMATION = 0x40, ICON_WARNING = 0x30, ICON_ERROR = 0x10 };

// Shows `text` under `caption`. A handler answers it when installed; else the
// box goes to standard error. Returns the handler's answer, 1 (OK) otherwise.
using MessageBoxHandler = int (*)(void* owner, const char* text, const char* caption, unsigned icon);
void set_message_box_handler(MessageBoxHandler handler);
MessageBoxHandler message_box_handler();
int message_box(void* owner, const char* text, const char* caption, unsigned icon);

// Runs a modal dialog: the handler (a toolkit dialog object and the name the
// driver gives it) answers instead of the user when installed. Null when none.
using ModalHandler = int (*)(void* dialog, const char* name);
void set_modal_handler(ModalHandler handler);
ModalHandler modal_handler();

}  // namespace platform::winsys
