// A stand-in for the zusim daemon that answers frames from a handler and keeps
// every request, for tests of the simulator client and what runs over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SimFrame {
  uint8_t op;
  std::vector<uint8_t> payload;
};

struct SimReply {
  uint8_t status;
  std::vector<uint8_t> payload;
  bool silent = false;   // send nothing back
  bool hangUp = false;   // close the connection instead of answering
  bool raw = false;      // send `payload` as the whole frame, length included
};

class FakeSimDaemon {
 public:
  using Handler = std::function<SimReply(const SimFrame&)>;
  // Listens on a fresh socket under TARVEX_TEST_TMP named after `name` and the process.
  FakeSimDaemon(const std::string& name, Handler handler);
  ~FakeSimDaemon();
  const std::string& path() const { return path_; }
  std::vector<SimFrame> frames();
  void clear();

 private:
  void serve();
  std::string path_;
  Handler handler_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<SimFrame> frames_;
  std::thread thread_;
};

// Little-endian field helpers for expected payloads.
std::vector<uint8_t> le16(uint16_t v);
std::vector<uint8_t> le32(uint32_t v);
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts);
