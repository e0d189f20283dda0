// One GUI per user: a lock file in a folder of the user's own, a local socket
// beside it on which the running GUI takes requests of later starts, and the
// re-launch of the running program with "--gui".
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// The folder of the user's lock and socket files: $XDG_RUNTIME_DIR, else
// /tmp/tarvex-<uid>, else <cache folder>/tarvex/run, the first that is a folder
// owned by the user, not a symbolic link and closed to group and others (the
// last two are made with mode 0700 when missing). A folder another user took is
// never used. Empty when none qualifies.
std::string instance_dir();

// Lock file path for `name` in instance_dir(); empty without that folder.
// $TARVEX_INSTANCE_NS (when set) is added so that tests can run side by side.
std::string instance_lock_path(const std::string& name);

// Held by the GUI process for its lifetime.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // False when another process holds it, or when the user has no instance_dir().
  bool acquire(const std::string& name);
  void release();
  bool held() const { return fd_ >= 0; }
 private:
  int fd_ = -1;
};

// True while another process holds the lock of `name` (never without instance_dir()).
bool instance_running(const std::string& name);

// The running GUI's local socket for `name`, beside its lock file.
std::string instance_socket_path(const std::string& name);

// Listens on the socket of `name` for the GUI that holds its lock (a socket file
// left behind is replaced; only this user may connect). The descriptor, non-
// blocking and close-on-exec, or -1.
int instance_listen(const std::string& name);
// Stops listening: closes `fd` and removes the socket file `path` (the
// instance_socket_path it was opened on).
void instance_unlisten(const std::string& path, int fd);

// Sends `message` to the GUI that listens on the socket of `name`, without
// waiting for an answer. False when none listens.
bool instance_notify(const std::string& name, const char* message);

// True when a window system is there to show a dialog on ($DISPLAY,
// $WAYLAND_DISPLAY or $QT_QPA_PLATFORM set and not empty).
bool display_available();

// The dialog process reports its start on this descriptor, named to it by
// $TARVEX_GUI_STATUS_FD.
inline constexpr const char* GUI_STATUS_FD_VAR = "TARVEX_GUI_STATUS_FD";

// Starts /proc/self/exe with the single argument "--gui" in a session of its own,
// its standard streams on /dev/null and no other descriptor inherited but the
// write end of a pipe whose read end goes to *statusFd (close-on-exec). Returns
// its pid, or -1 with errno telling why.
pid_t relaunch_with_gui(int* statusFd);

}  // namespace platform
