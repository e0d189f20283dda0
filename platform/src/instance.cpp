#include "platform/instance.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/paths.h"

extern char** environ;

namespace platform {

std::string instance_lock_path(const std::string& name) {
  std::string dir = "/tmp";
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && *r == '/') dir = r;
  std::string file = dir + "/" + name;
  if (const char* ns = std::getenv("TARVEX_INSTANCE_NS"); ns != nullptr && *ns != '\0') file += std::string(".") + ns;
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) file += "." + std::to_string(getuid());
  return file + ".lock";
}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::acquire(const std::string& name) {
  release();
  const int fd = open(instance_lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void InstanceLock::release() {
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
  }
}

bool instance_running(const std::string& name) {
  const int fd = open(instance_lock_path(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool busy = flock(fd, LOCK_SH | LOCK_NB) != 0;
  close(fd);
  return busy;
}

pid_t relaunch_with_gui() {
  const std::string self = program_path();
  if (self.empty()) return -1;
  char arg0[] = "zuflash";
  char arg1[] = "--gui";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  if (const int rc = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ); rc != 0) {
    errno = rc;  // the caller reports the system's reason
    return -1;
  }
  return pid;
}

}  // namespace platform
