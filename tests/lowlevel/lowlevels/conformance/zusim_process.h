// A zusim daemon started for one test: its own socket in its own folder,
// TARVEX_SIM pointing at it while it runs. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace conformance {

class ZusimProcess {
 public:
  ZusimProcess() = default;
  ~ZusimProcess();
  ZusimProcess(const ZusimProcess&) = delete;
  ZusimProcess& operator=(const ZusimProcess&) = delete;

  // Path of the daemon in the build's output folder.
  static std::string program();
  // Starts it with `args` and a fresh socket; true once it printed "ready"
  // (at most 10 s). Sets TARVEX_SIM.
  bool start(const std::vector<std::string>& args);
  // Ends it (SIGTERM, then SIGKILL after 5 s) and unsets TARVEX_SIM.
  void stop();
  const std::string& socket() const { return socket_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string dir_, socket_, output_;
};

}  // namespace conformance
