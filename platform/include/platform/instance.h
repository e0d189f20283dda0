// One GUI per user: a lock file under $XDG_RUNTIME_DIR (else /tmp), and the
// re-launch of the running program with "--gui".
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// Lock file path for `name`. $TARVEX_INSTANCE_NS (when set) is added so that
// tests can run side by side.
std::string instance_lock_path(const std::string& name);

// Held by the GUI process for its lifetime.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool acquire(const std::string& name);   // false when another process holds it
  void release();
  bool held() const { return fd_ >= 0; }
 private:
  int fd_ = -1;
};

// True while another process holds the lock of `name`.
bool instance_running(const std::string& name);

// Start /proc/self/exe with the single argument "--gui", detached; returns its pid, or -1
// with errno telling why.
pid_t relaunch_with_gui();

}  // namespace platform
