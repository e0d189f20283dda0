#include "tests/usb/fake_simwire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

std::vector<uint8_t> le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

FakeSimDaemon::FakeSimDaemon(const std::string& name, Handler handler)
    : path_(std::string(TARVEX_TEST_TMP) + "/" + name + "." + std::to_string(getpid()) + ".sock"),
      handler_(std::move(handler)) {
  ::unlink(path_.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path_);
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 8) != 0) {
    throw std::runtime_error("cannot listen on " + path_);
  }
  thread_ = std::thread([this] { serve(); });
}

FakeSimDaemon::~FakeSimDaemon() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
  ::unlink(path_.c_str());
}

std::vector<SimFrame> FakeSimDaemon::frames() {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

void FakeSimDaemon::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  frames_.clear();
}

namespace {

// Reads exactly n bytes unless the peer closes or the daemon stops.
bool read_exact(int fd, uint8_t* p, size_t n, const std::atomic<bool>& stop) {
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (stop) return false;
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

void FakeSimDaemon::serve() {
  std::vector<pollfd> fds{{listener_, POLLIN, 0}};
  while (!stop_) {
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == listener_) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) fds.push_back({c, POLLIN, 0});
        continue;
      }
      const int fd = fds[i].fd;
      uint8_t head[4];
      std::vector<uint8_t> body;
      bool ok = read_exact(fd, head, 4, stop_);
      if (ok) {
        const uint32_t len = head[0] | head[1] << 8 | head[2] << 16 | uint32_t{head[3]} << 24;
        body.resize(len);
        ok = len > 0 && read_exact(fd, body.data(), len, stop_);
      }
      SimReply reply{0, {}};
      if (ok) {
        SimFrame f{body[0], std::vector<uint8_t>(body.begin() + 1, body.end())};
        {
          std::lock_guard<std::mutex> lock(mu_);
          frames_.push_back(f);
        }
        reply = handler_(f);
      }
      if (!ok || reply.hangUp) {
        ::close(fd);
        fds.erase(fds.begin() + static_cast<long>(i));
        continue;
      }
      if (reply.silent) continue;
      std::vector<uint8_t> out;
      if (reply.raw) {
        out = reply.payload;
      } else {
        out = cat({le32(static_cast<uint32_t>(reply.payload.size() + 1)), {reply.status}, reply.payload});
      }
      ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }
  for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
}
