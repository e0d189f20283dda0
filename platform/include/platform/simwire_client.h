// The client end of one zusim connection (platform/simwire.h): one request
// frame out, one reply frame back, every socket wait bounded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/simwire.h"

namespace platform {

class SimConnection {
 public:
  SimConnection() = default;
  ~SimConnection();
  SimConnection(const SimConnection&) = delete;
  SimConnection& operator=(const SimConnection&) = delete;

  // Connect to the daemon's socket; false when it is not there.
  bool connect(const char* socketPath);
  bool connected() const { return fd_ >= 0; }
  void disconnect();

  // Send `op` with `payload` and wait for the reply, at most waitMs plus a margin
  // for the daemon to answer. A broken or silent link closes the connection and
  // answers ST_NO_DEVICE; a malformed reply answers ST_ERROR.
  simwire::Status request(uint8_t op, const std::vector<uint8_t>& payload, uint32_t waitMs,
                          std::vector<uint8_t>* reply);

  // Extra time granted to every socket wait beyond the modelled time-out. The
  // daemon models every time-out itself and answers each request at once, so a
  // late reply means a busy machine, never a slow adapter: the bound is wide
  // and only ends the wait on a daemon that stopped. ENV_MARGIN (milliseconds)
  // sets another bound for this process.
  static constexpr uint32_t kMarginMs = 30000;
  static constexpr const char* ENV_MARGIN = "TARVEX_SIM_MARGIN_MS";
  static uint32_t margin_ms();

 private:
  int fd_ = -1;
};

// Little-endian helpers for frames.
void simwire_put_u16(std::vector<uint8_t>& out, uint16_t v);
void simwire_put_u32(std::vector<uint8_t>& out, uint32_t v);
uint32_t simwire_get_u32(const uint8_t* p);

}  // namespace platform
