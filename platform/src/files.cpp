#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace platform {

FILE* open_regular_file(const char* path, regular_file_status* status) {
  regular_file_status dummy;
  regular_file_status& st = status != nullptr ? *status : dummy;
  st = REGULAR_FILE_OPEN_FAILED;
  struct stat info {};
  if (path == nullptr || stat(path, &info) != 0) return nullptr;
  if (!S_ISREG(info.st_mode)) {
    st = REGULAR_FILE_NOT_REGULAR;
    return nullptr;
  }
  // The file may change between the look and the open: the open must not wait
  // either, and what it opened is looked at again.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    st = REGULAR_FILE_NOT_REGULAR;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (f == nullptr) {
    close(fd);
    return nullptr;
  }
  st = REGULAR_FILE_OK;
  return f;
}

namespace {

// The file a write to `path` lands in: the target of a symbolic link.
std::string written_path(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  // A link to a file not yet there: its target, read relative to the link's folder.
  std::vector<char> target(PATH_MAX);
  const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
  if (n <= 0) return path;
  const std::string t(target.data(), static_cast<size_t>(n));
  if (t[0] == '/') return t;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? t : path.substr(0, slash + 1) + t;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode a file created by fopen gets: 0666 less the umask.
mode_t default_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int write_file_whole(const std::string& path, const std::string& data, bool durable) {
  const std::string target = written_path(path);
  const std::string folder = folder_of(target);
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = folder + "/." + name + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;

  struct stat old {};
  const mode_t mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 0777) : default_mode();
  int error = 0;
  if (!write_all(fd, data) || fchmod(fd, mode) != 0 || (durable && fsync(fd) != 0)) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    return error;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = durable ? open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

}  // namespace platform
