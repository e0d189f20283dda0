#include "lowlevel/wire/jtag_scan.h"

#include "lowlevel/devdb/device.h"
#include "lowlevel/wire/lowlevel_cmd.h"

namespace {

// A chain longer than this is taken as broken (a cyclic list, a bad file).
constexpr uint32_t kMaxTaps = 255;

uint32_t ir_length(const tap_info* t) {
  // IR lengths come from the device file; keep them to what a register can hold.
  const uint32_t n = static_cast<uint32_t>(t->irLen);
  return n > 32 ? 32 : n;
}

void put(jtag_bits& bits, uint32_t value, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) bits.push_back(uint8_t(k < 32 ? (value >> k) & 1u : 0));
}

}  // namespace

jtag_chain_info jtag_chain_walk(const jtag_setting* chain) {
  jtag_chain_info c;
  if (chain == nullptr) return c;
  for (const tap_info* t = chain->taps; t != nullptr && c.taps < kMaxTaps; t = t->next) {
    if (!c.has_target && static_cast<uint32_t>(t->index) == static_cast<uint32_t>(chain->selected)) {
      c.has_target = true;
      c.before = c.taps;
    }
    c.ir_bits += ir_length(t);
    ++c.taps;
  }
  if (!c.has_target) c.before = c.taps;  // decodes as a target past the end of the chain
  return c;
}

uint32_t jtag_fill_capture(uint32_t taps) {
  const uint32_t p = (8 - (taps + 1) % 8) % 8;
  return p == 0 ? 8 : p;
}

jtag_bits jtag_ir_bits(const jtag_setting* chain, const jtag_chain_info& c, uint32_t fill, uint8_t ir) {
  jtag_bits bits(fill, 0);
  uint32_t i = 0;
  for (const tap_info* t = chain->taps; t != nullptr && i < c.taps; t = t->next, ++i) {
    if (c.has_target && i == c.before)
      put(bits, ir, ir_length(t));
    else
      bits.insert(bits.end(), ir_length(t), 1);
  }
  return bits;
}

jtag_bits jtag_dr_bits(const jtag_setting* chain, const jtag_chain_info& c, uint32_t fill, bool read, uint32_t addr,
                       uint32_t value) {
  jtag_bits bits(fill, 0);
  uint32_t i = 0;
  for (const tap_info* t = chain->taps; t != nullptr && i < c.taps; t = t->next, ++i) {
    if (c.has_target && i == c.before) {
      put(bits, read ? 1 : 0, 1);
      put(bits, (addr >> 2) & 3u, 2);
      put(bits, read ? 0 : value, 32);
    } else {
      put(bits, 0, 1);
    }
  }
  const uint32_t promised = fill + c.taps + JTAG_DR_BITS - 1;
  if (bits.size() < promised) bits.resize(promised, 0);
  return bits;
}

namespace {

// k bits from `from`, the first in bit 0.
uint8_t pack(const jtag_bits& bits, uint32_t from, uint32_t k) {
  uint8_t b = 0;
  for (uint32_t j = 0; j < k; ++j) b |= uint8_t(bits[from + j] << j);
  return b;
}

}  // namespace

void jtag_bit_pieces(std::vector<uint8_t>& out, const jtag_bits& bits, uint32_t from, uint32_t count, uint8_t opcode,
                     bool msb_first) {
  while (count > 0) {
    const uint32_t k = count < 8 ? count : 8;
    const uint8_t b = pack(bits, from, k);
    out.insert(out.end(), {opcode, uint8_t(k - 1), msb_first ? uint8_t(bits_reverse(b) >> (8 - k)) : b});
    from += k;
    count -= k;
  }
}

void jtag_bytes(std::vector<uint8_t>& out, const jtag_bits& bits, uint32_t from, uint32_t n, bool mirrored) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = pack(bits, from + 8 * i, 8);
    out.push_back(mirrored ? bits_reverse(b) : b);
  }
}

uint32_t jtag_capture_bytes(const jtag_setting* chain) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  if (c.taps == 0) return 0;
  return (c.taps + 33 + jtag_fill_capture(c.taps)) / 8;
}

uint32_t jtag_take_word(uint32_t n, uint32_t offset, bool mirrored) {
  if (n == 0 || cmd_replyLeft() < n) return 0;
  std::vector<uint8_t> bytes(cmd_buf + cmd_pos, cmd_buf + cmd_pos + n);
  cmd_pos += n;
  if (mirrored) bits_reverseBytes(bytes.data(), n);
  return jtag_word_at(bytes.data(), n, offset);
}

namespace {
uint8_t g_last_ack = JTAG_ACK_NONE;
}  // namespace

uint32_t jtag_take_capture(uint32_t n, uint32_t before, bool mirrored) {
  g_last_ack = JTAG_ACK_NONE;
  if (n == 0 || cmd_replyLeft() < n) return 0;
  std::vector<uint8_t> bytes(cmd_buf + cmd_pos, cmd_buf + cmd_pos + n);
  cmd_pos += n;
  if (mirrored) bits_reverseBytes(bytes.data(), n);
  g_last_ack = uint8_t(jtag_word_at(bytes.data(), n, before) & 7u);
  return jtag_word_at(bytes.data(), n, before + 3);
}

uint8_t jtag_lastAck() { return g_last_ack; }

uint32_t jtag_word_at(const uint8_t* bytes, uint32_t n, uint32_t offset) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < 32; ++k) {
    const uint32_t bit = offset + k;
    if (bit / 8 < n && ((bytes[bit / 8] >> (bit % 8)) & 1)) v |= 1u << k;
  }
  return v;
}
