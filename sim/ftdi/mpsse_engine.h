// The simulated FTDI dual-channel chip's channel A in MPSSE mode, as a JTAG
// adapter drives it: the byte stream of MPSSE commands (FTDI's published
// command set) turned into TCK cycles with TMS and TDI on the simulator's
// JTAG chain, the captured TDO bits queued as the chip's read data, and the
// GPIO pins, one of which may be wired to the target's reset line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "sim/jtag_chain.h"
#include "sim/target.h"

namespace sim::ftdi {

// A GPIO pin wired to the target's nRST.
struct ResetPin {
  bool high_byte;    // false: ADBUS (low byte), true: ACBUS (high byte)
  int bit;           // 0..7
  bool active_high;  // the level, driven as an output, that holds the target in reset
};

struct MpsseStats {
  uint64_t bytes_written = 0;
  uint64_t bytes_read = 0;
  uint64_t commands = 0;
  uint64_t tck_cycles = 0;
  uint64_t bad_commands = 0;
  uint64_t gpio_writes = 0;
  uint64_t send_immediates = 0;
  // Reads that found data the host had not asked to be sent at once: a real
  // chip holds it back until its latency timer runs out.
  uint64_t latency_waits = 0;
};

class MpsseEngine {
 public:
  static constexpr uint8_t kModeReset = 0x00;
  static constexpr uint8_t kModeMpsse = 0x02;
  static constexpr uint8_t kBadCommand = 0xFA;  // answered, followed by the opcode

  MpsseEngine(JtagChain& chain, Target& target, std::optional<ResetPin> reset_pin);

  // The chip's device reset: both buffers purged.
  void reset_device();
  void set_latency_timer(uint8_t ms) { latency_ms_ = ms; }
  // Bit mode 0 resets it (MPSSE off, every pin an input); 2 enters MPSSE.
  void set_bit_mode(uint8_t mask, uint8_t mode);

  // Bytes from the host. Commands split across writes are completed by the next.
  void write(std::span<const uint8_t> bytes);
  // Bytes in the read queue.
  size_t queued() const { return reply_.size(); }
  // Takes up to max bytes of the read queue.
  std::vector<uint8_t> read(size_t max);
  // Forgets the read data past the first `keep` bytes of the queue.
  void truncate_replies(size_t keep);

  bool mpsse() const { return mode_ == kModeMpsse; }
  uint16_t divisor() const { return divisor_; }
  bool reset_asserted() const { return reset_asserted_; }
  uint8_t gpio_low() const { return low_value_; }
  uint8_t gpio_high() const { return high_value_; }
  const MpsseStats& stats() const { return stats_; }

 private:
  // Length of the command at the start of pending_ (0: not complete yet).
  size_t command_length() const;
  void execute(const uint8_t* cmd);
  void shift(const uint8_t* cmd);
  bool clock(bool tms, bool tdi);
  void update_reset_line();
  uint8_t read_gpio(bool high) const;

  JtagChain& chain_;
  Target& target_;
  std::optional<ResetPin> reset_pin_;
  std::vector<uint8_t> pending_;
  std::deque<uint8_t> reply_;
  bool immediate_ = false;  // a send-immediate came since the last read
  uint8_t mode_ = kModeReset;
  uint8_t latency_ms_ = 16;
  uint16_t divisor_ = 0;
  bool loopback_ = false;
  uint8_t low_value_ = 0, low_dir_ = 0, high_value_ = 0, high_dir_ = 0;
  bool tms_ = true, tdi_ = false;
  bool reset_asserted_ = false;
  MpsseStats stats_;
};

}  // namespace sim::ftdi
