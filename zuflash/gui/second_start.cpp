#include "zuflash/gui/second_start.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstring>

#include "platform/instance.h"
#include "zuflash/gui/prompter.h"
#include "zuflash/launch_gui.h"

namespace {

// The socket file a SIGTERM removes; empty when none is listened on.
char g_socket_file[sizeof(sockaddr_un::sun_path)];

// Only async-signal-safe calls: the file goes, then the signal ends the process
// as it would have without this handler.
void remove_socket_and_end(int sig) {
  if (g_socket_file[0] != '\0') unlink(g_socket_file);
  signal(sig, SIG_DFL);
  raise(sig);
}

void remove_socket_on_sigterm(const std::string& path) {
  if (path.size() >= sizeof g_socket_file) return;
  std::memcpy(g_socket_file, path.c_str(), path.size() + 1);
  struct sigaction action {};
  action.sa_handler = remove_socket_and_end;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

void default_sigterm() {
  signal(SIGTERM, SIG_DFL);
  g_socket_file[0] = '\0';
}

}  // namespace

SecondStartListener::SecondStartListener(QWidget* window, const std::string& name)
    : window_(window), path_(platform::instance_socket_path(name)) {
  // The handler first: a SIGTERM right after the socket is made must find it.
  remove_socket_on_sigterm(path_);
  fd_ = platform::instance_listen(name);
  if (fd_ < 0) {
    default_sigterm();
    return;
  }
  auto* incoming = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  QObject::connect(incoming, &QSocketNotifier::activated, this, [this] { accept(); });
}

SecondStartListener::~SecondStartListener() {
  if (fd_ >= 0) default_sigterm();
  platform::instance_unlisten(path_, fd_);
}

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
