// The ZulinkEx adapter's firmware: executes the command packets of the bulk OUT
// stream (zulinkex_packets.h) against the target's JTAG chain or SW-DP and queues
// the reply bytes for bulk IN.
//
// The stream may arrive in pieces split anywhere; a packet runs once it is whole.
// SWD WAIT answers are retried inside the adapter (up to kWaitRetries times), as
// the host's packets carry no acknowledge; a FAULT, a WAIT that outlasts the
// retries, a packet for the port that is not selected and an unknown opcode set
// the status word's error bit (cleared when the status is read). A failed read
// still answers its full length (zero bytes), so the host stays in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "sim/debug_port.h"
#include "sim/jtag_chain.h"
#include "sim/target.h"
#include "usb_firmware.h"
#include "zulinkex_packets.h"

namespace sim::zulinkex {

struct EngineStats {
  uint64_t packets = 0;          // packets executed
  uint64_t protocol_errors = 0;  // unknown opcodes, bad fields, packets for the other port
  uint64_t swd_transfers = 0;    // SWD transactions issued (retries included)
  uint64_t swd_waits = 0;        // WAIT answers retried
  uint64_t swd_failures = 0;     // FAULT, or WAIT beyond the retries
  uint64_t jtag_clocks = 0;      // TCK cycles
};

class Engine : public Firmware {
 public:
  static constexpr int kWaitRetries = 64;

  Engine(Target& target, DebugPort& dp, JtagChain& chain);

  // Takes bytes of the OUT stream; runs every packet that is complete.
  void feed(std::span<const uint8_t> bytes) override;
  // Bytes of an incomplete packet held back for the rest of it.
  size_t held() const { return in_.size() - in_pos_; }

  // Reply bytes waiting for bulk IN.
  size_t reply_available() const override { return replies_.size(); }
  // Takes up to max reply bytes.
  size_t take_replies(uint8_t* out, size_t max) override;
  // Keeps only the first `keep` reply bytes.
  void truncate_replies(size_t keep) override {
    if (keep < replies_.size()) replies_.resize(keep);
  }

  // A new connection: forget held bytes and replies, the port and link state.
  void restart() override;

  uint32_t status_word() const;
  uint32_t clock_hz() const { return clock_hz_; }
  Port port() const { return port_; }
  bool link() const { return link_; }
  bool reset_asserted() const { return reset_asserted_; }
  const EngineStats& stats() const { return stats_; }

 private:
  void execute(const uint8_t* pkt, size_t len);
  void jtag_tms(uint8_t count_m1, uint8_t bits);
  void jtag_bits(uint8_t count_m1, uint8_t bits);
  void jtag_bytes(const uint8_t* data, size_t n, bool capture);
  void swd_read(uint8_t a, size_t words);
  void swd_write(uint8_t a, const uint8_t* data, size_t words);
  bool swd(bool ap, bool read, uint8_t a32, uint32_t& data);
  bool want_port(Port p, size_t reply_bytes);
  void put_word(uint32_t v, bool mirrored);
  void fail() { error_ = true; }
  void protocol_error() { ++stats_.protocol_errors; error_ = true; }

  Target& target_;
  DebugPort& dp_;
  JtagChain& chain_;
  std::vector<uint8_t> in_;
  size_t in_pos_ = 0;
  std::deque<uint8_t> replies_;
  uint32_t clock_hz_ = 0;
  Port port_ = PORT_NONE;
  bool link_ = false;
  bool reset_asserted_ = false;
  bool error_ = false;
  EngineStats stats_;
};

}  // namespace sim::zulinkex
