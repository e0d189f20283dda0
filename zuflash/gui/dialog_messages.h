// What the worker and the pages send to the programmer's main dialog: its two
// messages, the status colours, the progress callbacks, the worker and the few
// questions the pages ask of the dialog that holds them. main_dialog.cpp
// answers them, so a page needs no more of the dialog than this.
#pragma once

#include <cstdint>
#include <functional>

#include "lowlevel/flash_progress.h"
#include "zuflash/gui/colorref.h"

class QWidget;

// Messages to the main dialog. Progress: wParam 1 begin (lParam total), 5 title
// (lParam const char*), 3 step (lParam count), 2 done, 4 failed.
inline constexpr uint32_t WM_ZU_PROGRESS = 3024;
// Status line: wParam 1 clear, 2 text and colour of the status_line* in lParam,
// 3 the text of last_error in the record's colour, then last_error := 0.
inline constexpr uint32_t WM_ZU_STATUS = 3025;

inline constexpr COLORREF COLOR_OK = 0x007F00;     // dark green
inline constexpr COLORREF COLOR_ERROR = 0x0000FF;  // red

struct status_line {
  const char* text;
  COLORREF colour;
};

// Delivers a message to the main dialog and waits until it was handled: directly
// on the dialog's thread, else through its event loop. 0 without a dialog.
intptr_t zu_send(uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Runs `fn` on the main dialog's thread and waits for it (directly when already there).
void zu_invoke(const std::function<void()>& fn);
// WM_ZU_STATUS 2 with `text` in `colour`.
void zu_status(const char* text, COLORREF colour);

// The dialog's progress callbacks for the flash operations.
extern const flash_progress gui_progress;

// The operations the worker runs, by operation code; the flash operations unless
// a test put others in place.
using gui_operation_fn = int (*)(const flash_progress* progress);
struct gui_operation_table {
  gui_operation_fn erase;
  gui_operation_fn blankcheck;
  gui_operation_fn program;
  gui_operation_fn verify;
};
extern gui_operation_table gui_operations;
void gui_operations_reset();

enum operation_code : int {
  OP_ERASE = 1,
  OP_BLANK_CHECK = 2,
  OP_PROGRAM = 3,
  OP_VERIFY = 4,
};

// Thread routine of one operation; reports to the main dialog. Ends with 0.
int operation_worker(int op);

// The main dialog's idle flag: 1 while no operation runs, and without a dialog.
int dialog_idle();
// Marks the main dialog idle (1) or busy (0); nothing without a dialog.
void dialog_mark_idle(int idle);
// Enables or disables the configuration page with the command page's inputs.
void dialog_enable_config(bool enabled);
// The main dialog as the parent of a page's own dialogs; null without one.
QWidget* dialog_window();
// The command page re-reads the device context, when it is shown.
void dialog_refresh_command_page();
