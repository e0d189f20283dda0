#include "platform/winsys.h"

#include <atomic>
#include <cstdio>

namespace platform::winsys {

namespace {
std::atomic<MessageBoxHandler> box_handler{nullptr};
std::atomic<ModalHandler> dialog_handler{nullptr};
}  // namespace

void set_message_box_handler(MessageBoxHandler handler) { box_handler = handler; }
MessageBoxHandler message_box_handler() { return box_handler; }

int message_box(void* owner, const char* text, const char* caption, unsigned icon) {
  if (MessageBoxHandler h = box_handler) return h(owner, text, caption, icon);
  std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  return 1;
}

void set_modal_handler(ModalHandler handler) { dialog_handler = handler; }
ModalHandler modal_handler() { return dialog_handler; }

}  // namespace platform::winsys
