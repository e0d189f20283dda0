#include "mpsse_engine.h"

namespace sim::ftdi {

namespace {

// Opcode bits of the data-shifting commands.
constexpr uint8_t kBitMode = 0x02;   // a length in bits, else in bytes
constexpr uint8_t kLsbFirst = 0x08;
constexpr uint8_t kWriteTdi = 0x10;
constexpr uint8_t kReadTdo = 0x20;
constexpr uint8_t kWriteTms = 0x40;

// ADBUS pins in MPSSE JTAG use.
constexpr uint8_t kPinTdi = 1u << 1;
constexpr uint8_t kPinTdo = 1u << 2;
constexpr uint8_t kPinTms = 1u << 3;

bool is_shift(uint8_t op) { return (op & 0x80) == 0 && (op & (kWriteTdi | kReadTdo | kWriteTms)) != 0; }

// TMS commands clock bits only and never write TDI.
bool valid_shift(uint8_t op) {
  if (!is_shift(op)) return false;
  if (op & kWriteTms) return (op & kBitMode) && !(op & kWriteTdi);
  return true;
}

}  // namespace

MpsseEngine::MpsseEngine(JtagChain& chain, Target& target, std::optional<ResetPin> reset_pin)
    : chain_(chain), target_(target), reset_pin_(reset_pin) {}

void MpsseEngine::reset_device() {
  pending_.clear();
  reply_.clear();
  immediate_ = false;
}

void MpsseEngine::set_bit_mode(uint8_t, uint8_t mode) {
  mode_ = mode;
  if (mode != kModeMpsse) {
    // Out of MPSSE every pin floats: nothing drives the reset line any more.
    low_dir_ = high_dir_ = 0;
    loopback_ = false;
    pending_.clear();
  }
  update_reset_line();
}

size_t MpsseEngine::command_length() const {
  const size_t have = pending_.size();
  const uint8_t op = pending_[0];
  size_t need = 1;
  if (valid_shift(op)) {
    const bool writes = op & (kWriteTdi | kWriteTms);
    if (op & kBitMode) {
      need = 2 + (writes ? 1 : 0);
    } else {
      if (have < 3) return 0;
      need = 3 + (writes ? (size_t(pending_[1]) | size_t(pending_[2]) << 8) + 1 : 0);
    }
  } else {
    switch (op) {
      case 0x80: case 0x82: case 0x86: case 0x8F: case 0x9C: case 0x9D: case 0x9E: need = 3; break;
      case 0x8E: need = 2; break;
      default: need = 1; break;
    }
  }
  return have >= need ? need : 0;
}

void MpsseEngine::write(std::span<const uint8_t> bytes) {
  stats_.bytes_written += bytes.size();
  if (mode_ != kModeMpsse) return;  // not MPSSE: the chip would send them as serial data
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  size_t at = 0;
  while (at < pending_.size()) {
    // command_length looks at the front of pending_; move the window there.
    if (at > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + long(at));
      at = 0;
    }
    const size_t len = command_length();
    if (len == 0) break;
    execute(pending_.data());
    at = len;
  }
  if (at > 0) pending_.erase(pending_.begin(), pending_.begin() + long(at));
}

std::vector<uint8_t> MpsseEngine::read(size_t max) {
  const size_t n = max < reply_.size() ? max : reply_.size();
  if (n > 0 && !immediate_) ++stats_.latency_waits;
  std::vector<uint8_t> out(reply_.begin(), reply_.begin() + long(n));
  reply_.erase(reply_.begin(), reply_.begin() + long(n));
  if (reply_.empty()) immediate_ = false;
  stats_.bytes_read += n;
  return out;
}

void MpsseEngine::truncate_replies(size_t keep) {
  if (keep < reply_.size()) reply_.resize(keep);
  if (reply_.empty()) immediate_ = false;
}

bool MpsseEngine::clock(bool tms, bool tdi) {
  ++stats_.tck_cycles;
  const bool tdo = chain_.clock(tms, tdi);
  return loopback_ ? tdi : tdo;
}

void MpsseEngine::shift(const uint8_t* cmd) {
  const uint8_t op = cmd[0];
  const bool lsb = op & kLsbFirst, read = op & kReadTdo;
  // A bit command carries one data byte and counts its bits in three: the chip
  // reads only the low three bits of the length (1 to 8 bits), whatever the rest
  // of that byte holds.
  if (op & kWriteTms) {
    // TMS from bit 0 up; bit 7 holds TDI for the whole command.
    const uint32_t count = uint32_t(cmd[1] & 7) + 1;
    const uint8_t data = cmd[2];
    tdi_ = (data & 0x80) != 0;
    uint8_t in = 0;
    for (uint32_t i = 0; i < count; ++i) {
      tms_ = (data >> i) & 1;
      in = uint8_t(in >> 1 | (clock(tms_, tdi_) ? 0x80 : 0));
    }
    if (read) reply_.push_back(in);
    return;
  }
  const bool write = op & kWriteTdi;
  if (op & kBitMode) {
    const uint32_t count = uint32_t(cmd[1] & 7) + 1;
    const uint8_t data = write ? cmd[2] : 0;
    uint8_t in = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (write) tdi_ = lsb ? (data >> i) & 1 : (data >> (7 - i)) & 1;
      const bool tdo = clock(tms_, tdi_);
      // Bits read enter at the top (LSB first) or the bottom (MSB first).
      in = lsb ? uint8_t(in >> 1 | (tdo ? 0x80 : 0)) : uint8_t(in << 1 | (tdo ? 1 : 0));
    }
    if (read) reply_.push_back(in);
    return;
  }
  const uint32_t n = (uint32_t(cmd[1]) | uint32_t(cmd[2]) << 8) + 1;
  for (uint32_t j = 0; j < n; ++j) {
    const uint8_t data = write ? cmd[3 + j] : 0;
    uint8_t in = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t bit = lsb ? i : 7 - i;
      if (write) tdi_ = (data >> bit) & 1;
      if (clock(tms_, tdi_)) in |= uint8_t(1u << bit);
    }
    if (read) reply_.push_back(in);
  }
}

void MpsseEngine::execute(const uint8_t* cmd) {
  ++stats_.commands;
  const uint8_t op = cmd[0];
  if (valid_shift(op)) {
    shift(cmd);
    return;
  }
  switch (op) {
    case 0x80:  // set ADBUS value, direction
      low_value_ = cmd[1];
      low_dir_ = cmd[2];
      tms_ = low_value_ & kPinTms;
      tdi_ = low_value_ & kPinTdi;
      ++stats_.gpio_writes;
      update_reset_line();
      break;
    case 0x82:  // set ACBUS value, direction
      high_value_ = cmd[1];
      high_dir_ = cmd[2];
      ++stats_.gpio_writes;
      update_reset_line();
      break;
    case 0x81: reply_.push_back(read_gpio(false)); break;
    case 0x83: reply_.push_back(read_gpio(true)); break;
    case 0x84: loopback_ = true; break;
    case 0x85: loopback_ = false; break;
    case 0x86: divisor_ = uint16_t(cmd[1] | cmd[2] << 8); break;
    case 0x87:
      immediate_ = true;
      ++stats_.send_immediates;
      break;
    case 0x8E:  // clock bits, no data
      for (uint32_t i = 0; i <= cmd[1]; ++i) clock(tms_, tdi_);
      break;
    case 0x8F:  // clock bytes, no data
      for (uint32_t i = 0; i < ((uint32_t(cmd[1]) | uint32_t(cmd[2]) << 8) + 1) * 8; ++i) clock(tms_, tdi_);
      break;
    case 0x88: case 0x89:              // wait on GPIOL1: the simulated pin never holds it up
    case 0x8A: case 0x8B:              // divide-by-5 off / on
    case 0x8C: case 0x8D:              // three-phase clocking on / off
    case 0x96: case 0x97:              // adaptive clocking on / off
    case 0x9C: case 0x9D: case 0x9E:   // clock until GPIOL1, drive-zero pins
      break;
    default:
      ++stats_.bad_commands;
      reply_.push_back(kBadCommand);
      reply_.push_back(op);
      break;
  }
}

uint8_t MpsseEngine::read_gpio(bool high) const {
  const uint8_t value = high ? high_value_ : low_value_, dir = high ? high_dir_ : low_dir_;
  uint8_t inputs = 0xFF;  // undriven pins read high
  if (!high && !chain_.tdo()) inputs = uint8_t(inputs & ~kPinTdo);
  return uint8_t((value & dir) | (inputs & ~dir));
}

void MpsseEngine::update_reset_line() {
  if (!reset_pin_) return;
  const ResetPin& p = *reset_pin_;
  const uint8_t value = p.high_byte ? high_value_ : low_value_, dir = p.high_byte ? high_dir_ : low_dir_;
  const bool driven = mode_ == kModeMpsse && ((dir >> p.bit) & 1);
  const bool asserted = driven && (((value >> p.bit) & 1) != 0) == p.active_high;
  if (asserted != reset_asserted_) {
    reset_asserted_ = asserted;
    target_.set_reset_line(asserted);
  }
}

}  // namespace sim::ftdi
