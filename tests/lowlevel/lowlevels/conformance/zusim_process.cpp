#include "zusim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace conformance {
namespace {

std::atomic<int> g_serial{0};

// Milliseconds of real time: the daemon runs on its own clock, whatever clock
// the test installs in its own process.
int64_t real_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ZusimProcess::~ZusimProcess() { stop(); }

std::string ZusimProcess::program() { return std::string(TARVEX_BIN_DIR) + "/zusim"; }

bool ZusimProcess::start(const std::vector<std::string>& args) {
  stop();
  // Short paths: a socket path must fit in 108 bytes.
  dir_ = std::string(TARVEX_TEST_TMP) + "/cf" + std::to_string(getpid()) + "-" + std::to_string(g_serial++);
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  socket_ = dir_ + "/s";

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
  std::vector<std::string> argv_s = {program(), "--socket", socket_};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return false;
  }
  bool ready = false;
  const int64_t deadline = real_ms() + 10'000;
  for (int64_t now = real_ms(); !ready && now < deadline; now = real_ms()) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, int(deadline - now)) <= 0) break;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output_.append(buf, size_t(n));
    ready = output_.find("ready\n") != std::string::npos;
  }
  // Kept open (never read again until stop): a closed pipe would kill the
  // daemon with SIGPIPE at its next line of output.
  out_fd_ = out[0];
  if (!ready) {
    stop();
    return false;
  }
  setenv("TARVEX_SIM", socket_.c_str(), 1);
  return true;
}

void ZusimProcess::stop() {
  unsetenv("TARVEX_SIM");
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const int64_t deadline = real_ms() + 5'000;
  int status;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (real_ms() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(2'000);
  }
  pid_ = -1;
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace conformance
