#include "zulinkex_engine.h"

#include <algorithm>

namespace sim::zulinkex {

namespace {
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
size_t le16(const uint8_t* p) { return size_t(p[0]) | size_t(p[1]) << 8; }
}  // namespace

Engine::Engine(Target& target, DebugPort& dp, JtagChain& chain)
    : target_(target), dp_(dp), chain_(chain) {}

void Engine::restart() {
  in_.clear();
  in_pos_ = 0;
  replies_.clear();
  port_ = PORT_NONE;
  link_ = false;
  error_ = false;
}

void Engine::feed(std::span<const uint8_t> bytes) {
  in_.insert(in_.end(), bytes.begin(), bytes.end());
  while (in_pos_ < in_.size()) {
    const uint8_t* p = in_.data() + in_pos_;
    long len = packet_length(p, in_.size() - in_pos_);
    if (len == 0) break;
    if (len < 0) {  // unknown opcode: skip the byte and look for the next packet
      protocol_error();
      ++in_pos_;
      continue;
    }
    execute(p, size_t(len));
    in_pos_ += size_t(len);
  }
  in_.erase(in_.begin(), in_.begin() + long(in_pos_));
  in_pos_ = 0;
}

size_t Engine::take_replies(uint8_t* out, size_t max) {
  size_t n = std::min(max, replies_.size());
  std::copy_n(replies_.begin(), n, out);
  replies_.erase(replies_.begin(), replies_.begin() + long(n));
  return n;
}

uint32_t Engine::status_word() const {
  uint32_t s = 0;
  if (link_ && port_ == PORT_SWD) s |= STATUS_SWD_LINK;
  if (link_ && port_ == PORT_JTAG) s |= STATUS_JTAG_LINK;
  if (error_) s |= STATUS_ERROR;
  return s;
}

void Engine::put_word(uint32_t v, bool mirrored) {
  for (int i = 0; i < 4; ++i) {
    uint8_t b = uint8_t(v >> (8 * i));
    replies_.push_back(mirrored ? mirror(b) : b);
  }
}

// A packet for the port that is not selected does nothing on the wire; its reply
// is answered with zero bytes so that the host's reads stay in step.
bool Engine::want_port(Port p, size_t reply_bytes) {
  if (port_ == p) return true;
  protocol_error();
  replies_.insert(replies_.end(), reply_bytes, 0);
  return false;
}

void Engine::execute(const uint8_t* pkt, size_t len) {
  ++stats_.packets;
  switch (pkt[0]) {
    case OP_JTAG_TMS:
      if (want_port(PORT_JTAG, 0)) jtag_tms(pkt[1], pkt[2]);
      break;
    case OP_JTAG_BITS_OUT:
      if (want_port(PORT_JTAG, 0)) jtag_bits(pkt[1], pkt[2]);
      break;
    case OP_JTAG_BYTES_OUT:
      if (want_port(PORT_JTAG, 0)) jtag_bytes(pkt + 3, len - 3, false);
      break;
    case OP_JTAG_BYTES_IN: {
      size_t n = le16(pkt + 1) + 1;
      if (want_port(PORT_JTAG, n)) {
        std::vector<uint8_t> zeros(n, 0);
        jtag_bytes(zeros.data(), n, true);
      }
      break;
    }
    case OP_JTAG_BYTES_INOUT:
      if (want_port(PORT_JTAG, len - 3)) jtag_bytes(pkt + 3, len - 3, true);
      break;
    case OP_SWD_READ:
      if (want_port(PORT_SWD, 4)) swd_read(pkt[1], 1);
      break;
    case OP_SWD_WRITE:
      if (want_port(PORT_SWD, 0)) swd_write(pkt[1], pkt + 2, 1);
      break;
    case OP_SWD_BLOCK_READ: {
      size_t n = le16(pkt + 2);
      if (!want_port(PORT_SWD, n)) break;
      swd_read(pkt[1], n / 4);
      if (n % 4) {  // a count the adapter cannot serve whole
        protocol_error();
        replies_.insert(replies_.end(), n % 4, 0);
      }
      break;
    }
    case OP_SWD_BLOCK_WRITE: {
      size_t n = le16(pkt + 2);
      if (!want_port(PORT_SWD, 0)) break;
      swd_write(pkt[1], pkt + 4, n / 4);
      if (n % 4) protocol_error();
      break;
    }
    case OP_PORT:
      if (pkt[1] == PORT_SWD) {
        port_ = PORT_SWD;
        dp_.swd_line_reset();  // the switch sequence ends with a line reset
      } else if (pkt[1] == PORT_JTAG) {
        port_ = PORT_JTAG;
      } else {
        protocol_error();
      }
      break;
    case OP_SET_CLOCK:
      clock_hz_ = le32(pkt + 1);
      break;
    case OP_RESET_ASSERT:
      reset_asserted_ = true;
      target_.set_reset_line(true);
      break;
    case OP_RESET_RELEASE:
      reset_asserted_ = false;
      target_.set_reset_line(false);
      break;
    case OP_LINK:
      link_ = pkt[1] != 0;
      break;
    case OP_LINK_OPTION:
    case OP_CLOSE:
    case OP_PAD:
      break;
    case OP_STATUS:
      put_word(status_word(), false);
      error_ = false;
      break;
  }
}

void Engine::jtag_tms(uint8_t count_m1, uint8_t bits) {
  if (count_m1 > 6) {  // at most 7 TMS bits: bit 7 carries TDI
    protocol_error();
    return;
  }
  bool tdi = bits & 0x80;
  for (int i = count_m1; i >= 0; --i) {
    chain_.clock((bits >> i) & 1, tdi);
    ++stats_.jtag_clocks;
  }
}

void Engine::jtag_bits(uint8_t count_m1, uint8_t bits) {
  if (count_m1 > 7) {
    protocol_error();
    return;
  }
  for (int i = count_m1; i >= 0; --i) {
    chain_.clock(false, (bits >> i) & 1);
    ++stats_.jtag_clocks;
  }
}

void Engine::jtag_bytes(const uint8_t* data, size_t n, bool capture) {
  for (size_t j = 0; j < n; ++j) {
    uint8_t captured = 0;
    for (int i = 7; i >= 0; --i) {
      bool tdo = chain_.clock(false, (data[j] >> i) & 1);
      captured = uint8_t(captured | (tdo ? 1u : 0u) << i);
      ++stats_.jtag_clocks;
    }
    if (capture) replies_.push_back(captured);
  }
}

bool Engine::swd(bool ap, bool read, uint8_t a32, uint32_t& data) {
  const uint32_t wdata = data;
  for (int tries = 0; tries <= kWaitRetries; ++tries) {
    if (!read) data = wdata;
    ++stats_.swd_transfers;
    DebugPort::Ack ack = dp_.swd_transfer(ap, read, a32, data);
    if (ack == DebugPort::OK) return true;
    if (ack != DebugPort::WAIT) break;
    ++stats_.swd_waits;
  }
  ++stats_.swd_failures;
  fail();
  return false;
}

void Engine::swd_read(uint8_t a, size_t words) {
  const bool ap = a & 1;
  const uint8_t a32 = (a >> 2) & 3;
  if (a & 0xF2) protocol_error();
  for (size_t i = 0; i < words; ++i) {
    uint32_t v = 0;
    if (!swd(ap, true, a32, v)) v = 0;
    put_word(v, true);
  }
}

void Engine::swd_write(uint8_t a, const uint8_t* data, size_t words) {
  const bool ap = a & 1;
  const uint8_t a32 = (a >> 2) & 3;
  if (a & 0xF2) protocol_error();
  for (size_t i = 0; i < words; ++i) {
    const uint8_t* p = data + 4 * i;
    uint32_t v = le32(p);
    v = uint32_t(mirror(uint8_t(v))) | uint32_t(mirror(uint8_t(v >> 8))) << 8 |
        uint32_t(mirror(uint8_t(v >> 16))) << 16 | uint32_t(mirror(uint8_t(v >> 24))) << 24;
    swd(ap, false, a32, v);
  }
}

}  // namespace sim::zulinkex
