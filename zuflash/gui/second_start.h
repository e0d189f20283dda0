// The running dialog program's answer to a later start of the program: that
// start asks over the per-user socket beside the instance lock, and the dialog
// shows "There is already an instance running." and comes to the front.
#pragma once

#include <QObject>
#include <string>

class QSocketNotifier;
class QWidget;

class SecondStartListener : public QObject {
 public:
  // Listens for the instance mark `name` on behalf of `window`. Until it is
  // destroyed, a SIGTERM removes the socket file before it ends the process.
  SecondStartListener(QWidget* window, const std::string& name);
  ~SecondStartListener() override;
  bool listening() const { return fd_ >= 0; }

  // The answer to one request: the message box, then the window shown normal and
  // brought to the front.
  void answer();

 private:
  void accept();
  void take(int client, QSocketNotifier* notifier);

  QWidget* window_;
  std::string path_;  // the socket file listened on
  int fd_ = -1;
  bool answering_ = false;
};
