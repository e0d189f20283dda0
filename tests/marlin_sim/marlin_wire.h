// Test side of the Mar-Lin wire format: command records and 65-byte reports
// built byte by byte, and replies taken apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace marlinwire {

using Bytes = std::vector<uint8_t>;

// A record of little-endian words.
Bytes rec(std::initializer_list<uint32_t> words);
// A command report: report ID 0, the sequence number, the length, the payload
// (at most 62 bytes are sent), zero fill to 65 bytes.
Bytes report(uint8_t seq, const Bytes& payload);
// A register-access record (codes 0xB8, 0xB9, 0xFB, 0xFE) of {address, value, keep-mask} entries.
struct Entry {
  uint32_t addr, value, keep;
};
Bytes reg_access(uint32_t code, std::initializer_list<Entry> entries, bool want = true);

// Reply parts.
uint8_t seq_of(const Bytes& reply);
bool error_flag(const Bytes& reply);
Bytes payload_of(const Bytes& reply);
uint32_t word(const Bytes& payload, size_t index);

}  // namespace marlinwire
