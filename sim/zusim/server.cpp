#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/simwire.h"

namespace zusim {

namespace {

// A client that stops reading is dropped once this much output waits for it.
constexpr size_t kMaxPendingOutput = 8u << 20;
constexpr int kPollMs = 1000;

std::string errno_text(const char* what) { return std::string(what) + ": " + strerror(errno); }

}  // namespace

Server::~Server() {
  for (Conn& c : conns_) close(c.fd);
  if (unix_fd_ >= 0) close(unix_fd_);
  if (tcp_fd_ >= 0) close(tcp_fd_);
  if (signal_fd_ >= 0) close(signal_fd_);
  if (unlink_socket_) unlink(sim_.options().socket_path.c_str());
}

bool Server::listen(std::string& error, uint16_t& bitbang_port) {
  const std::string& path = sim_.options().socket_path;
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  if (path.size() >= sizeof ua.sun_path) {
    error = "socket path too long: " + path;
    return false;
  }
  memcpy(ua.sun_path, path.c_str(), path.size() + 1);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {  // never remove anything but a stale socket
      error = path + " exists and is not a socket";
      return false;
    }
    unlink(path.c_str());
  }
  unix_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (unix_fd_ < 0) return error = errno_text("socket"), false;
  if (bind(unix_fd_, reinterpret_cast<sockaddr*>(&ua), sizeof ua) != 0)
    return error = errno_text(("bind " + path).c_str()), false;
  unlink_socket_ = true;
  if (::listen(unix_fd_, 16) != 0) return error = errno_text("listen"), false;

  if (sim_.options().remote_bitbang_port) {
    tcp_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (tcp_fd_ < 0) return error = errno_text("socket"), false;
    int one = 1;
    setsockopt(tcp_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in ia{};
    ia.sin_family = AF_INET;
    ia.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ia.sin_port = htons(*sim_.options().remote_bitbang_port);
    if (bind(tcp_fd_, reinterpret_cast<sockaddr*>(&ia), sizeof ia) != 0)
      return error = errno_text("bind remote_bitbang port"), false;
    if (::listen(tcp_fd_, 4) != 0) return error = errno_text("listen"), false;
    socklen_t len = sizeof ia;
    getsockname(tcp_fd_, reinterpret_cast<sockaddr*>(&ia), &len);
    bitbang_port = ntohs(ia.sin_port);
  }

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  signal_fd_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd_ < 0) return error = errno_text("signalfd"), false;
  return true;
}

void Server::accept_on(int listen_fd, bool bitbang) {
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (bitbang) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sim_.bitbang().restart();
  }
  conns_.push_back(Conn{fd, next_id_++, bitbang, {}, {}});
}

// Reads what is there and answers every complete request. false: drop the connection.
bool Server::serve_input(Conn& c) {
  uint8_t buf[65536];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (c.closing) return true;  // after 'Q': ignore the rest
  if (c.bitbang) {
    std::string out;
    bool more = sim_.bitbang().feed(std::string_view(reinterpret_cast<char*>(buf), size_t(n)), out);
    c.out.insert(c.out.end(), out.begin(), out.end());
    sim_.bitbang_served();
    if (!more) c.closing = true;
    return true;
  }
  c.in.insert(c.in.end(), buf, buf + n);
  size_t pos = 0;
  while (c.in.size() - pos >= 4) {
    const uint8_t* h = c.in.data() + pos;
    uint32_t len = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
    if (len == 0 || len > simwire::MAX_FRAME) return false;  // framing lost
    if (c.in.size() - pos - 4 < len) break;
    std::vector<uint8_t> body = service_.handle(c.id, std::span<const uint8_t>(h + 4, len));
    if (c.in[pos + 4] == simwire::OP_STATS) write_stats();
    uint32_t rlen = uint32_t(body.size());
    c.out.insert(c.out.end(), {uint8_t(rlen), uint8_t(rlen >> 8), uint8_t(rlen >> 16), uint8_t(rlen >> 24)});
    c.out.insert(c.out.end(), body.begin(), body.end());
    pos += 4 + len;
  }
  c.in.erase(c.in.begin(), c.in.begin() + long(pos));
  return c.out.size() <= kMaxPendingOutput;
}

bool Server::flush_output(Conn& c) {
  while (!c.out.empty()) {
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    c.out.erase(c.out.begin(), c.out.begin() + n);
  }
  return !c.closing;
}

void Server::drop(size_t i) {
  if (!conns_[i].bitbang) service_.disconnect(conns_[i].id);
  close(conns_[i].fd);
  conns_.erase(conns_.begin() + long(i));
}

void Server::run() {
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({signal_fd_, POLLIN, 0});
    fds.push_back({unix_fd_, POLLIN, 0});
    fds.push_back({tcp_fd_, short(tcp_fd_ >= 0 ? POLLIN : 0), 0});
    for (const Conn& c : conns_)
      fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    int r = poll(fds.data(), fds.size(), kPollMs);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    if (fds[0].revents) return;  // SIGTERM or SIGINT
    const size_t count = conns_.size();
    // Serve the existing connections first (new ones are appended behind them).
    for (size_t i = count; i-- > 0;) {
      const short ev = fds[3 + i].revents;
      bool keep = true;
      if (ev & (POLLIN | POLLHUP | POLLERR)) keep = serve_input(conns_[i]);
      if (keep) keep = flush_output(conns_[i]);
      if (!keep) drop(i);
    }
    if (fds[1].revents & POLLIN) accept_on(unix_fd_, false);
    if (tcp_fd_ >= 0 && (fds[2].revents & POLLIN)) accept_on(tcp_fd_, true);
  }
}

void Server::write_stats() {
  write_marlin_log();
  const std::string& path = sim_.options().stats_path;
  if (path.empty()) return;
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return;
  std::string json = sim_.stats_json();
  bool ok = fwrite(json.data(), 1, json.size(), f) == json.size();
  ok = fclose(f) == 0 && ok;
  if (ok) rename(tmp.c_str(), path.c_str());
  else unlink(tmp.c_str());
}

void Server::write_marlin_log() {
  const std::string& path = sim_.options().marlin_log_path;
  if (path.empty()) return;
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return;
  bool ok = true;
  size_t index = 0;
  for (const sim::marlin::LoggedCommand& c : sim_.marlin().log())
    ok = fprintf(f, "%zu %08x %u\n", index++, c.code, c.error) > 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (ok) rename(tmp.c_str(), path.c_str());
  else unlink(tmp.c_str());
}

}  // namespace zusim
