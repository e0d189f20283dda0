// The FTDI chip as the host's driver sees it over USB: write requests that
// carry MPSSE bytes to the chip, read requests that take what its read queue
// holds, and the control requests (device reset, latency timer, bit mode,
// queue status).
//
// Transport faults are injected here, each after a number of the chip's
// write and read requests (control requests do not count): the read data of
// one write lost, one read a byte short, a chip that hangs (it takes writes
// but runs none, and no data ever comes), one write that times out before the
// chip sees it, and a chip pulled from the bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mpsse_engine.h"

namespace sim::ftdi {

// Each count is a number of write and read requests done before the fault
// strikes; negative = never.
struct TransportFaults {
  int64_t no_reply_after = -1;     // the read data that one write produces is lost (once)
  int64_t short_reply_after = -1;  // one read that finds data delivers one byte fewer (once)
  int64_t pull_after = -1;         // the chip disappears for good
  int64_t hang_after = -1;         // the chip stops for good: writes are taken, never run
  int64_t drop_out_after = -1;     // the next write times out unseen (once)
};

class FtdiUsb {
 public:
  enum class Result { Ok, Timeout, Gone };

  explicit FtdiUsb(MpsseEngine& chip) : chip_(chip) {}

  TransportFaults& faults() { return faults_; }
  // Write and read requests served so far (what the fault counts count).
  uint64_t requests() const { return requests_; }
  bool pulled() const { return pulled_; }

  // Opening the device: refused once it is pulled.
  Result open();
  Result write(std::span<const uint8_t> bytes);
  // Up to max bytes of the read queue; none (Ok) when it is empty.
  Result read(size_t max, std::vector<uint8_t>& out);
  // A control request may run (false: the chip is gone).
  bool control_allowed();

 private:
  bool strikes(int64_t& after);
  void count_request();
  bool reached(int64_t after) const { return after >= 0 && requests_ >= uint64_t(after); }

  MpsseEngine& chip_;
  TransportFaults faults_;
  uint64_t requests_ = 0;
  bool pulled_ = false;
  bool hung_ = false;
};

}  // namespace sim::ftdi
