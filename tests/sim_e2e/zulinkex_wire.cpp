#include "zulinkex_wire.h"

#include <algorithm>

namespace wire {

namespace {

using Bits = std::vector<bool>;

uint8_t rev(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r = uint8_t(r | 1 << (7 - i));
  return r;
}

// Fill in front of a scan that ends with short shifts: no last piece of 1-3 bits.
size_t fill_short(size_t b) {
  size_t r = (b - 1) % 8;
  return (r >= 1 && r <= 3) ? 4 - r : 0;
}

// Fill in front of a capture scan: all bits but the last fill whole bytes, and the
// capture always holds the whole chain (8 rather than 0 when tapCount + 1 is a
// multiple of 8).
size_t fill_capture(size_t taps) {
  size_t p = (8 - (taps + 1) % 8) % 8;
  return p == 0 ? 8 : p;
}

void put(Bits& s, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back((v >> i) & 1);
}

// Short TDI shifts of 8 bits (the last shorter), first stream bit in bit k-1.
void short_shifts(Bytes& out, const Bits& s, size_t from, size_t to) {
  for (size_t i = from; i < to; i += 8) {
    size_t k = std::min<size_t>(8, to - i);
    uint8_t b = 0;
    for (size_t j = 0; j < k; ++j)
      if (s[i + j]) b = uint8_t(b | 1 << (k - 1 - j));
    out.insert(out.end(), {0x03, uint8_t(k - 1), b});
  }
}

Bytes stream_bytes(const Bits& s, size_t from, size_t count) {
  Bytes out;
  for (size_t j = 0; j < count; ++j) {
    uint8_t b = 0;
    for (int i = 0; i < 8; ++i)
      if (s[from + 8 * j + size_t(i)]) b = uint8_t(b | 1 << i);
    out.push_back(rev(b));
  }
  return out;
}

Bits dr_stream(const Chain& c, size_t fill, bool read, uint8_t addr, uint32_t value) {
  Bits s(fill, false);
  for (size_t i = 0; i < c.taps.size(); ++i) {
    if (i != c.target) {
      s.push_back(false);
      continue;
    }
    s.push_back(read);
    put(s, (addr >> 2) & 3, 2);
    put(s, read ? 0 : value, 32);
  }
  return s;
}

Bytes exit_scan(bool last) { return {0x09, 0x03, uint8_t(0x0C | (last ? 0x80 : 0))}; }

uint64_t bits_at(const uint8_t* reply, size_t n, size_t skip, int count) {
  uint64_t v = 0;
  for (int i = 0; i < count; ++i) {
    size_t bit = skip + size_t(i);
    if (bit / 8 >= n) break;
    if (rev(reply[bit / 8]) & (1 << (bit % 8))) v |= uint64_t(1) << i;
  }
  return v;
}

uint32_t le32(uint32_t v, Bytes& out, bool mirrored) {
  for (int i = 0; i < 4; ++i) out.push_back(mirrored ? rev(uint8_t(v >> (8 * i))) : uint8_t(v >> (8 * i)));
  return v;
}

}  // namespace

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes ir_scan(const Chain& c, uint8_t ir) {
  size_t b = 0;
  for (const Tap& t : c.taps) b += size_t(t.ir_len);
  Bits s(fill_short(b), false);
  for (size_t i = 0; i < c.taps.size(); ++i)
    put(s, i == c.target ? ir : ~uint64_t(0), c.taps[i].ir_len);
  Bytes out{0x09, 0x03, 0x0C};
  short_shifts(out, s, 0, s.size() - 1);
  return cat({out, exit_scan(s.back())});
}

Bytes dr_scan(const Chain& c, bool read, uint8_t addr, uint32_t value) {
  Bits s = dr_stream(c, fill_short(c.taps.size() + 34), read, addr, value);
  const size_t t = s.size();
  Bytes out{0x09, 0x03, 0x04};
  short_shifts(out, s, 0, t - 33);
  out.insert(out.end(), {0x02, 0x03, 0x00});
  Bytes data = stream_bytes(s, t - 33, 4);
  out.insert(out.end(), data.begin(), data.end());
  return cat({out, exit_scan(s.back())});
}

Bytes dr_capture(const Chain& c, uint8_t addr, size_t* n) {
  Bits s = dr_stream(c, fill_capture(c.taps.size()), true, addr, 0);
  *n = (s.size() - 1) / 8;
  Bytes out{0x09, 0x03, 0x04, 0x07, uint8_t(*n - 1), 0x00};
  Bytes data = stream_bytes(s, 0, *n);
  out.insert(out.end(), data.begin(), data.end());
  return cat({out, exit_scan(s.back())});
}

Bytes idcode_capture(const Chain& c, size_t* n) {
  *n = (c.target + 32 + 7) / 8;
  return {0x09, 0x03, 0x04, 0x04, uint8_t(*n - 1), 0x00, 0x09, 0x03, 0x0C};
}

uint32_t capture_value(const Chain& c, const uint8_t* reply, size_t n, uint8_t* ack) {
  if (ack) *ack = uint8_t(bits_at(reply, n, c.target, 3));
  return uint32_t(bits_at(reply, n, c.target + 3, 32));
}

uint32_t capture_idcode(const Chain& c, const uint8_t* reply, size_t n) {
  return uint32_t(bits_at(reply, n, c.target, 32));
}

Bytes swd_read(bool ap, uint8_t addr) { return {0x40, uint8_t((addr & 0x0C) | (ap ? 1 : 0))}; }

Bytes swd_write(bool ap, uint8_t addr, uint32_t value) {
  Bytes out{0x41, uint8_t((addr & 0x0C) | (ap ? 1 : 0))};
  le32(value, out, true);
  return out;
}

Bytes swd_block_read(uint8_t addr, uint16_t bytes) {
  return {0x42, uint8_t((addr & 0x0C) | 1), uint8_t(bytes), uint8_t(bytes >> 8)};
}

Bytes swd_block_write(uint8_t addr, const std::vector<uint32_t>& words) {
  const size_t n = 4 * words.size();
  Bytes out{0x43, uint8_t((addr & 0x0C) | 1), uint8_t(n), uint8_t(n >> 8)};
  for (uint32_t w : words) le32(w, out, true);
  return out;
}

uint32_t swd_word(const uint8_t* p) {
  return uint32_t(rev(p[0])) | uint32_t(rev(p[1])) << 8 | uint32_t(rev(p[2])) << 16 |
         uint32_t(rev(p[3])) << 24;
}

}  // namespace wire
