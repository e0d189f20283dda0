// Transport to FTDI USB serial chips in MPSSE use: open the index-th chip's
// channel A, move bytes each way, and the few control calls a JTAG adapter
// needs (device reset, receive-queue status, latency timer, bit mode).
//
// Two backends: libftdi1, and the simulator client used when the environment
// variable TARVEX_SIM names a zusim socket (platform/simwire.h). Every call is
// bounded; a read waits at most its time-out.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::ftdi {

enum Status {
  FTDI_OK = 0,
  FTDI_TIMEOUT = 1,
  FTDI_NO_DEVICE = 2,
  FTDI_ERROR = 3,
};

class Port {
 public:
  virtual ~Port() = default;
  virtual Status resetDevice() = 0;
  // Bytes received from the chip and not yet read.
  virtual Status queueStatus(uint32_t* bytes) = 0;
  // Reads until `length` bytes came or `timeoutMs` passed; *got gets the count.
  virtual Status read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* got) = 0;
  virtual Status write(const uint8_t* data, uint32_t length, uint32_t* done) = 0;
  virtual Status setLatencyTimer(uint8_t ms) = 0;
  virtual Status setBitMode(uint8_t mask, uint8_t mode) = 0;
};

// Opens the index-th FTDI chip (0-based, enumeration order). Null when there is
// none (*why = FTDI_NO_DEVICE) or it cannot be opened (FTDI_ERROR). With
// TARVEX_SIM set, only the simulator is asked.
std::unique_ptr<Port> open(unsigned index, Status* why = nullptr);

std::unique_ptr<Port> open_libftdi(unsigned index, Status* why);
std::unique_ptr<Port> open_sim(const char* socketPath, unsigned index, Status* why);

// Test seam: route open() to `opener` (null restores the backends).
using Opener = std::unique_ptr<Port> (*)(unsigned index, Status* why);
void set_opener(Opener opener);

}  // namespace platform::ftdi
