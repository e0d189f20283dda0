// The packet firmware behind a simulated vendor USB adapter's bulk pipes: the
// ZulinkEx engine or another adapter's firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim::zulinkex {

class Firmware {
 public:
  virtual ~Firmware() = default;
  // Bytes of the OUT stream; packets run once they are whole.
  virtual void feed(std::span<const uint8_t> bytes) = 0;
  virtual size_t reply_available() const = 0;
  virtual size_t take_replies(uint8_t* out, size_t max) = 0;
  virtual void truncate_replies(size_t keep) = 0;
  // A new connection starts from a clean stream.
  virtual void restart() = 0;
  // False while the device is off the bus (re-enumerating): an open fails.
  // Asked once per open.
  virtual bool present() { return true; }
  // Largest bulk OUT transfer the device takes (0: any); larger ones stall.
  virtual size_t max_out() const { return 0; }
  // The version that the FW_VERSION request reports; 0: the ZulinkEx one.
  virtual uint16_t version() const { return 0; }
};

}  // namespace sim::zulinkex
