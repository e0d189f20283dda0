#include "zuflash/gui/second_start.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstring>

#include "platform/instance.h"
#include "zuflash/gui/prompter.h"
#include "zuflash/launch_gui.h"

SecondStartListener::SecondStartListener(QWidget* window, const std::string& name)
    : window_(window), name_(name), fd_(platform::instance_listen(name)) {
  if (fd_ < 0) return;
  auto* incoming = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  QObject::connect(incoming, &QSocketNotifier::activated, this, [this] { accept(); });
}

SecondStartListener::~SecondStartListener() { platform::instance_unlisten(name_, fd_); }

void SecondStartListener::accept() {
  for (;;) {
    const int client = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    // The request may follow its connection a moment later.
    auto* notifier = new QSocketNotifier(client, QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this, client, notifier] { take(client, notifier); });
  }
}

void SecondStartListener::take(int client, QSocketNotifier* notifier) {
  char buf[64];
  const ssize_t n = recv(client, buf, sizeof buf - 1, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  notifier->setEnabled(false);
  notifier->deleteLater();
  close(client);
  if (n <= 0) return;
  buf[n] = '\0';
  if (std::strcmp(buf, ZUFLASH_RAISE_REQUEST) != 0) return;
  // Not inside the notifier's own handler: the box runs an event loop.
  QTimer::singleShot(0, this, [this] { answer(); });
}

void SecondStartListener::answer() {
  if (answering_) return;  // one box at a time; it is in front already
  answering_ = true;
  gui_prompter().info(nullptr, "There is already an instance running.", "ZuFlash Info");
  answering_ = false;
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}
