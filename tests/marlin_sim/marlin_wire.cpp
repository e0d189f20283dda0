#include "marlin_wire.h"

#include <algorithm>

namespace marlinwire {

Bytes rec(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

Bytes report(uint8_t seq, const Bytes& payload) {
  Bytes r(65, 0);
  const size_t n = std::min<size_t>(payload.size(), 62);
  r[1] = seq & 0x7F;
  r[2] = uint8_t(n);
  std::copy_n(payload.begin(), n, r.begin() + 3);
  return r;
}

Bytes reg_access(uint32_t code, std::initializer_list<Entry> entries, bool want) {
  Bytes out = rec({code});
  out.push_back(uint8_t(entries.size()));
  out.push_back(want ? 0xFF : 0);
  out.push_back(want ? 0xFF : 0);
  out.push_back(0);
  for (const Entry& e : entries) {
    Bytes w = rec({e.addr, e.value, e.keep});
    out.insert(out.end(), w.begin(), w.end());
  }
  return out;
}

uint8_t seq_of(const Bytes& reply) { return reply.size() > 1 ? reply[1] & 0x7F : 0xFF; }
bool error_flag(const Bytes& reply) { return reply.size() > 1 && (reply[1] & 0x80); }

Bytes payload_of(const Bytes& reply) {
  if (reply.size() < 3) return {};
  const size_t n = std::min<size_t>(reply[2], reply.size() - 3);
  return Bytes(reply.begin() + 3, reply.begin() + 3 + long(n));
}

uint32_t word(const Bytes& p, size_t i) {
  if (p.size() < 4 * i + 4) return 0xDEADBEEF;
  return uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
         uint32_t(p[4 * i + 3]) << 24;
}

}  // namespace marlinwire
