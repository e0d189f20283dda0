#include "sim_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

extern char** environ;

namespace simtest {

namespace {

constexpr int kReplyWaitMs = 10'000;

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Reads what arrives on fd until `done` says so or the deadline passes.
template <typename Done>
void read_until(int fd, std::string& text, Clock::time_point deadline, Done done) {
  while (!done(text)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms_left(deadline)) <= 0) return;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    text.append(buf, size_t(n));
  }
}

bool wait_exit(pid_t pid, int timeout_ms, int& status) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 || Clock::now() >= deadline) return false;
    usleep(5000);
  }
}

pid_t spawn(const std::vector<std::string>& argv, int out_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& b, uint32_t v) {
  b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

}  // namespace

std::string test_dir() {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "none";
  for (char& c : name)
    if (c == '/') c = '_';
  std::string dir = std::string(TARVEX_TEST_TMP) + "/" + name + "-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  return dir;
}

ZusimProcess::~ZusimProcess() {
  if (pid_ > 0) stop();
}

bool ZusimProcess::start(const std::vector<std::string>& args) {
  // A second start replaces the first daemon and waits for the new one's "ready".
  if (pid_ > 0) stop();
  output_.clear();
  bitbang_port_ = -1;
  socket_ = test_dir() + "/zusim.sock";
  // A Unix socket path must stay short; fall back to /tmp when the build folder is deep.
  if (socket_.size() > 100) socket_ = "/tmp/zusim-" + std::to_string(getpid()) + "-" +
                                      std::to_string(Clock::now().time_since_epoch().count()) + ".sock";
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argv{std::string(TARVEX_BIN_DIR) + "/zusim", "--socket", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = spawn(argv, fds[1]);
  close(fds[1]);
  out_fd_ = fds[0];
  if (pid_ < 0) return false;
  read_until(out_fd_, output_, Clock::now() + std::chrono::seconds(10),
             [](const std::string& s) { return s.find("ready\n") != std::string::npos; });
  if (size_t p = output_.find("remote_bitbang port "); p != std::string::npos)
    bitbang_port_ = atoi(output_.c_str() + p + 20);
  return output_.find("ready\n") != std::string::npos;
}

int ZusimProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  int result = -1;
  if (wait_exit(pid_, 10'000, status)) {
    result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    kill(pid_, SIGKILL);
    wait_exit(pid_, 10'000, status);
  }
  read_until(out_fd_, output_, Clock::now() + std::chrono::milliseconds(200),
             [](const std::string&) { return false; });
  close(out_fd_);
  out_fd_ = -1;
  pid_ = -1;
  return result;
}

int run_program(const std::vector<std::string>& argv, int timeout_s, std::string& output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = spawn(argv, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  // Collect the output until the pipe closes (the program ended) or time is up.
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, ms_left(deadline)) <= 0) break;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  if (!wait_exit(pid, ms_left(deadline) + 100, status)) {
    kill(pid, SIGKILL);
    wait_exit(pid, 10'000, status);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SimClient::~SimClient() {
  if (fd_ >= 0) close(fd_);
}

bool SimClient::connect(const std::string& socket) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
  return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

Reply SimClient::request(uint8_t op, const Bytes& payload) {
  Reply r;
  Bytes frame;
  put32(frame, uint32_t(payload.size() + 1));
  frame.push_back(op);
  frame.insert(frame.end(), payload.begin(), payload.end());
  if (send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) return r;
  auto deadline = Clock::now() + std::chrono::milliseconds(kReplyWaitMs);
  std::string in;
  auto whole = [](const std::string& s) {
    if (s.size() < 4) return false;
    uint32_t len = uint8_t(s[0]) | uint8_t(s[1]) << 8 | uint8_t(s[2]) << 16 | uint32_t(uint8_t(s[3])) << 24;
    return s.size() >= 4 + size_t(len);
  };
  read_until(fd_, in, deadline, whole);
  if (!whole(in) || in.size() < 5) return r;
  r.status = simwire::Status(uint8_t(in[4]));
  r.data.assign(in.begin() + 5, in.end());
  return r;
}

bool SimClient::send_raw(const Bytes& bytes) {
  return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

bool SimClient::wait_closed() {
  pollfd p{fd_, POLLIN, 0};
  char c;
  return poll(&p, 1, kReplyWaitMs) == 1 && read(fd_, &c, 1) == 0;
}

Reply SimClient::open(uint8_t kind, uint32_t index, uint16_t vid, uint16_t pid) {
  Bytes p{kind};
  put16(p, vid);
  put16(p, pid);
  put32(p, index);
  return request(simwire::OP_OPEN, p);
}

Reply SimClient::bulk_out(const Bytes& data, uint8_t ep) {
  Bytes p{ep};
  put32(p, 5000);
  p.insert(p.end(), data.begin(), data.end());
  return request(simwire::OP_BULK_OUT, p);
}

Reply SimClient::bulk_in(uint32_t length, uint8_t ep) {
  Bytes p{ep};
  put32(p, 5000);
  put32(p, length);
  return request(simwire::OP_BULK_IN, p);
}

Reply SimClient::control(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length,
                         const Bytes& data) {
  Bytes p{type, req};
  put16(p, value);
  put16(p, index);
  put16(p, length);
  put32(p, 5000);
  p.insert(p.end(), data.begin(), data.end());
  return request(simwire::OP_CONTROL, p);
}

std::string SimClient::stats() {
  Reply r = request(simwire::OP_STATS, {});
  return std::string(r.data.begin(), r.data.end());
}

Bytes SimClient::exchange(const Bytes& packets, size_t reply_len) {
  if (bulk_out(packets).status != simwire::ST_OK) return {};
  if (reply_len == 0) return {};
  Reply avail = control(0x80, 0xD1, 0);
  if (avail.status != simwire::ST_OK || avail.data.size() != 2 ||
      size_t(avail.data[0] | avail.data[1] << 8) < reply_len)
    return {};
  if (control(0x00, 0xD0, uint16_t(reply_len), 0, 2, {0, 0}).status != simwire::ST_OK) return {};
  Reply in = bulk_in(uint32_t(reply_len));
  return in.status == simwire::ST_OK ? in.data : Bytes{};
}

long long stat(const std::string& json, const std::string& key) {
  size_t p = json.find("\"" + key + "\": ");
  if (p == std::string::npos) return -1;
  return atoll(json.c_str() + p + key.size() + 4);
}

}  // namespace simtest
