// The driver's windows behind one small interface: message boxes, the setup
// dialog and the download progress window. The Qt windows serve a desktop
// host; a headless prompter answers at once (tests, hosts without a display).
#pragma once

#include <cstdint>
#include <functional>

struct setup_model;

enum ui_icon { UI_ICON_WARNING, UI_ICON_ERROR, UI_ICON_INFO };

// Message number of the progress window and its codes.
inline constexpr uint32_t MSG_PROGRESS = 3029;
enum : uint32_t { PROGRESS_SHOW = 1, PROGRESS_HIDE = 2, PROGRESS_POS = 3, PROGRESS_FAILED = 4, PROGRESS_TITLE = 5 };

// The progress window of one download.
struct progress_window {
  virtual ~progress_window() = default;
  // From the worker thread: a 3029 message (PROGRESS_TITLE carries a text).
  virtual void post(uint32_t code, uint32_t value, const char* text) = 0;
  // From the worker thread: the close command.
  virtual void postClose() = 0;
  // On the host's thread: runs until closed. `up` is called once the window
  // shows, `down` when it closes.
  virtual void runModal(const std::function<void()>& up, const std::function<void()>& down) = 0;
};

struct ui_prompter {
  virtual ~ui_prompter() = default;
  // A modal box with the caption "Tarvex-Driver" and no owner.
  virtual void message(const char* text, ui_icon icon) = 0;
  // The setup dialog on `page` (0 Debug, 1 Flash Download); 1 when closed with OK.
  virtual int setup(setup_model& model, int page) = 0;
  virtual progress_window* createProgress(void* parent) = 0;
};

// The prompter in force: TARVEX_AGDI_PROMPT names a file that a headless
// prompter appends every box and dialog to; else the Qt windows where a
// display (or a Qt platform) is available; else the headless prompter on
// standard error.
ui_prompter& ui();

ui_prompter* ui_makeHeadless(const char* logPath);
ui_prompter* ui_makeQt();  // null when built without Qt
