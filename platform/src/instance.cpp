#include "platform/instance.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/paths.h"

extern char** environ;

namespace platform {

namespace {

// A folder of this user's alone: a real folder (no symbolic link), owned by the
// user, that neither group nor others may enter.
bool private_folder(const std::string& dir) {
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// `dir` made with mode 0700 where missing (its parents too), then checked.
bool make_private_folder(const std::string& dir) { return make_folders(dir) && private_folder(dir); }

}  // namespace

std::string instance_dir() {
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && *r == '/' && private_folder(r)) return r;
  // A name in /tmp that another user may have taken first: then the user's cache folder.
  const std::string tmp = "/tmp/tarvex-" + std::to_string(geteuid());
  if (make_private_folder(tmp)) return tmp;
  const std::string cache = user_cache_dir();
  if (!cache.empty() && make_private_folder(cache + "/tarvex/run")) return cache + "/tarvex/run";
  return {};
}

std::string instance_lock_path(const std::string& name) {
  const std::string dir = instance_dir();
  if (dir.empty()) return {};
  std::string file = dir + "/" + name;
  if (const char* ns = std::getenv("TARVEX_INSTANCE_NS"); ns != nullptr && *ns != '\0') file += std::string(".") + ns;
  return file + ".lock";
}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::acquire(const std::string& name) {
  release();
  const std::string path = instance_lock_path(name);
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
  const std::string path = instance_lock_path(name);
  if (path.empty()) return false;  // no GUI of this user can hold a lock either
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool busy = flock(fd, LOCK_SH | LOCK_NB) != 0;
  close(fd);
  return busy;
}

std::string instance_socket_path(const std::string& name) {
  std::string path = instance_lock_path(name);
  if (path.empty()) return {};
  path.replace(path.size() - 5, 5, ".sock");
  return path;
}

namespace {

bool socket_address(const std::string& path, sockaddr_un* addr) {
  *addr = {};
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

int instance_listen(const std::string& name) {
  const std::string path = instance_socket_path(name);
  sockaddr_un addr;
  if (path.empty() || !socket_address(path, &addr)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  unlink(path.c_str());
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (!bound || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void instance_unlisten(const std::string& path, int fd) {
  if (fd < 0) return;
  close(fd);
  unlink(path.c_str());
}

bool instance_notify(const std::string& name, const char* message) {
  sockaddr_un addr;
  const std::string path = instance_socket_path(name);
  if (path.empty() || !socket_address(path, &addr)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  const size_t n = std::strlen(message);
  sent = sent && send(fd, message, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
  close(fd);
  return sent;
}

bool display_available() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

pid_t relaunch_with_gui(int* statusFd) {
  const std::string self = program_path();
  if (self.empty()) return -1;
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return -1;
  // The child's only descriptors: /dev/null as its standard streams, the pipe as 3.
  constexpr int CHILD_STATUS_FD = 3;
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, status[1], CHILD_STATUS_FD);
  posix_spawn_file_actions_addclosefrom_np(&files, CHILD_STATUS_FD + 1);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, GUI_STATUS_FD_VAR, std::strlen(GUI_STATUS_FD_VAR)) != 0 ||
        (*e)[std::strlen(GUI_STATUS_FD_VAR)] != '=')
      envText.emplace_back(*e);
  envText.push_back(std::string(GUI_STATUS_FD_VAR) + "=" + std::to_string(CHILD_STATUS_FD));
  std::vector<char*> envp;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);

  char arg0[] = "zuflash";
  char arg1[] = "--gui";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), &files, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  close(status[1]);
  if (rc != 0) {
    close(status[0]);
    errno = rc;  // the caller reports the system's reason
    return -1;
  }
  *statusFd = status[0];
  return pid;
}

}  // namespace platform
