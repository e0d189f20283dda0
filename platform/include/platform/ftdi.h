// Transport to FTDI USB serial chips in MPSSE use: open the index-th chip
// with one of the given USB ID pairs and an MPSSE engine, on its channel A, move bytes each way, and the few control calls a JTAG adapter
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
  FTDI_NO_ACCESS = 4,  // the chip is there, but the system refused to open it (permissions)
};

struct UsbId {
  uint16_t vid;
  uint16_t pid;
};

// Whether a chip of this USB device release number (bcdDevice) has an MPSSE
// engine: FT2232C/D, FT2232H, FT4232H and FT232H do; FT232AM/BM/R and the
// X series are serial converters only and are never opened.
bool chip_has_mpsse(uint16_t bcdDevice);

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

// Opens the index-th FTDI chip (0-based, enumeration order) among those with
// one of the `count` ID pairs `ids` and an MPSSE engine. Null when there is
// none (*why = FTDI_NO_DEVICE), the system refuses access (FTDI_NO_ACCESS) or
// it cannot be opened (FTDI_ERROR). With TARVEX_SIM set, only the simulator is
// asked (it has no IDs).
std::unique_ptr<Port> open(unsigned index, const UsbId* ids, unsigned count, Status* why = nullptr);

std::unique_ptr<Port> open_libftdi(unsigned index, const UsbId* ids, unsigned count, Status* why);
std::unique_ptr<Port> open_sim(const char* socketPath, unsigned index, Status* why);

// Test seam: route open() to `opener` (null restores the backends).
using Opener = std::unique_ptr<Port> (*)(unsigned index, Status* why);
void set_opener(Opener opener);

}  // namespace platform::ftdi
