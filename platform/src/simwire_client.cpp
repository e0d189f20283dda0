#include "platform/simwire_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Socket waits are real I/O and bounded in real time: the modelled time-outs
// (and a test's manual clock) are the daemon's business, not this link's. The
// bound only catches a daemon that stopped answering; a busy machine slows the
// daemon down without changing any answer, so it must not trip the bound.
int remaining_ms(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Moves all `len` bytes with `io` (send or recv), waiting for `events` before each step.
template <typename Io>
bool move_all(int fd, short events, uint8_t* data, size_t len, Deadline deadline, Io io) {
  while (len > 0) {
    if (!wait_ready(fd, events, deadline)) return false;
    const ssize_t n = io(fd, data, len);
    if (n == 0) return false;  // the daemon went away
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool send_all(int fd, const uint8_t* data, size_t len, Deadline deadline) {
  return move_all(fd, POLLOUT, const_cast<uint8_t*>(data), len, deadline, [](int f, uint8_t* p, size_t n) {
    return ::send(f, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

bool recv_all(int fd, uint8_t* data, size_t len, Deadline deadline) {
  return move_all(fd, POLLIN, data, len, deadline,
                  [](int f, uint8_t* p, size_t n) { return ::recv(f, p, n, MSG_DONTWAIT); });
}

}  // namespace

void simwire_put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void simwire_put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t simwire_get_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t SimConnection::margin_ms() {
  const char* text = std::getenv(ENV_MARGIN);
  if (text == nullptr || *text == '\0') return kMarginMs;
  char* end = nullptr;
  errno = 0;
  const unsigned long ms = std::strtoul(text, &end, 10);
  if (*end != '\0' || errno != 0 || ms > UINT32_MAX) return kMarginMs;
  return static_cast<uint32_t>(ms);
}

SimConnection::~SimConnection() { disconnect(); }

bool SimConnection::connect(const char* socketPath) {
  disconnect();
  if (socketPath == nullptr) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t len = std::strlen(socketPath);
  if (len == 0 || len >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socketPath, len + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void SimConnection::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

simwire::Status SimConnection::request(uint8_t op, const std::vector<uint8_t>& payload, uint32_t waitMs,
                                       std::vector<uint8_t>* reply) {
  if (reply != nullptr) reply->clear();
  if (fd_ < 0) return simwire::ST_NO_DEVICE;
  if (payload.size() + 1 > simwire::MAX_FRAME) return simwire::ST_ERROR;

  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uint64_t{waitMs} + margin_ms());
  std::vector<uint8_t> frame;
  frame.reserve(5 + payload.size());
  simwire_put_u32(frame, static_cast<uint32_t>(payload.size() + 1));
  frame.push_back(op);
  frame.insert(frame.end(), payload.begin(), payload.end());

  uint8_t head[4];
  if (!send_all(fd_, frame.data(), frame.size(), deadline) || !recv_all(fd_, head, sizeof head, deadline)) {
    disconnect();  // a half-sent or unanswered frame leaves the stream out of step
    return simwire::ST_NO_DEVICE;
  }
  const uint32_t len = simwire_get_u32(head);
  if (len == 0 || len > simwire::MAX_FRAME) {
    disconnect();
    return simwire::ST_ERROR;
  }
  std::vector<uint8_t> body(len);
  if (!recv_all(fd_, body.data(), len, deadline)) {
    disconnect();
    return simwire::ST_NO_DEVICE;
  }
  const uint8_t status = body[0];
  if (status > simwire::ST_ERROR) return simwire::ST_ERROR;
  if (reply != nullptr) reply->assign(body.begin() + 1, body.end());
  return static_cast<simwire::Status>(status);
}

}  // namespace platform
