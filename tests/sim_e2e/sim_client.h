// Test side: a zusim process started for one test, and a bare simwire client
// that talks to it. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/simwire.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// A folder of its own under TARVEX_TEST_TMP for the running test.
std::string test_dir();

class ZusimProcess {
 public:
  ~ZusimProcess();
  // Starts build/bin/zusim with --socket <dir>/zusim.sock and `args`; waits for
  // "ready" (at most 10 s). false when it did not come up.
  bool start(const std::vector<std::string>& args);
  // SIGTERM, then waits (at most 10 s; SIGKILL after). Returns the exit status
  // (-1 when it had to be killed).
  int stop();
  const std::string& socket() const { return socket_; }
  int bitbang_port() const { return bitbang_port_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string socket_;
  std::string output_;
  int bitbang_port_ = -1;
};

// Runs a program to its end with a bound; returns its exit code (-1 when killed
// at the bound) and its standard output and error, merged.
int run_program(const std::vector<std::string>& argv, int timeout_s, std::string& output);

struct Reply {
  simwire::Status status = simwire::ST_ERROR;
  Bytes data;
};

class SimClient {
 public:
  ~SimClient();
  bool connect(const std::string& socket);
  Reply request(uint8_t op, const Bytes& payload);
  bool send_raw(const Bytes& bytes);
  // true when the daemon closes the connection (within 10 s).
  bool wait_closed();

  Reply open(uint8_t kind = simwire::DEV_USB, uint32_t index = 0, uint16_t vid = 0x1209,
             uint16_t pid = 0x0001);
  Reply bulk_out(const Bytes& data, uint8_t ep = 0x01);
  Reply bulk_in(uint32_t length, uint8_t ep = 0x81);
  Reply control(uint8_t type, uint8_t req, uint16_t value, uint16_t index = 0, uint16_t length = 2,
                const Bytes& data = {});
  std::string stats();

  // Bulk OUT the packets, then read `reply_len` bytes the way the USB driver
  // does (RX_AVAILABLE, READ_LEN, bulk IN). Empty on any failure.
  Bytes exchange(const Bytes& packets, size_t reply_len);

 private:
  int fd_ = -1;
};

// The number after "\"key\": " in the statistics text; -1 when absent.
long long stat(const std::string& json, const std::string& key);

}  // namespace simtest
