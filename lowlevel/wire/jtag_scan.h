// The bits of ADIv5 JTAG-DP scans through a chain of TAPs, shared by the JTAG
// command encoders: where the target TAP sits, how long the IR and DR scans
// are, and the bits they shift, first clocked first.
#pragma once

#include <cstdint>
#include <vector>

struct jtag_setting;

struct jtag_chain_info {
  uint32_t taps = 0;        // TAPs in the list
  uint32_t before = 0;      // k: TAPs listed before the target
  bool has_target = false;  // the selected index is in the list
  uint32_t ir_bits = 0;     // sum of the IR lengths
};

// A DPACC/APACC data register: RnW, A[3:2], 32 data bits.
inline constexpr uint32_t JTAG_DR_BITS = 35;

jtag_chain_info jtag_chain_walk(const jtag_setting* chain);

// Leading fill bits of a capture scan: every bit but the last fills whole
// bytes. For chains of 7, 15, ... TAPs that rule gives 0, which would leave
// the last data bit of a target listed last outside the capture; a whole byte
// of fill keeps it inside.
uint32_t jtag_fill_capture(uint32_t taps);

// Scan bits, one per element (0 or 1), the first clocked first.
using jtag_bits = std::vector<uint8_t>;

// `fill` zero bits, then each TAP's IR, least significant bit first: `ir`
// for the target, all ones (BYPASS) for the others.
jtag_bits jtag_ir_bits(const jtag_setting* chain, const jtag_chain_info& c, uint32_t fill, uint8_t ir);
// `fill` zero bits, then per TAP: the target's 35 bits (RnW, A[3:2], the value
// or zeros for a read), one BYPASS bit for each other TAP. A target missing
// from the list is made up with zeros to the promised tapCount + 34 bits.
jtag_bits jtag_dr_bits(const jtag_setting* chain, const jtag_chain_info& c, uint32_t fill, bool read, uint32_t addr,
                       uint32_t value);

// Appends bits [from, from+count) as commands {opcode, k-1, b} of up to 8
// bits each: b holds the piece's first bit in bit k-1 (msb_first) or bit 0.
void jtag_bit_pieces(std::vector<uint8_t>& out, const jtag_bits& bits, uint32_t from, uint32_t count, uint8_t opcode,
                     bool msb_first);
// Appends bits [from, from+8n) as n bytes, bit 0 first, each mirrored when asked.
void jtag_bytes(std::vector<uint8_t>& out, const jtag_bits& bits, uint32_t from, uint32_t n, bool mirrored);

// 32 bits from bit `offset` of n bytes (bit 0 of byte 0 first); bits past the
// end read as zero.
uint32_t jtag_word_at(const uint8_t* bytes, uint32_t n, uint32_t offset);

// Bytes of a capture scan (a DPACC/APACC read with its fill) for a chain: what
// readRegResult returns. 0 for an empty chain.
uint32_t jtag_capture_bytes(const jtag_setting* chain);
// Takes the next n reply bytes of a capture (mirrored back into bit order when
// the adapter clocked them most significant bit first) and gives the 32 bits
// from bit `offset`. 0, with nothing taken, when n is 0 or fewer bytes remain.
uint32_t jtag_take_word(uint32_t n, uint32_t offset, bool mirrored);

// Takes the next DPACC/APACC capture of n bytes as jtag_take_word does and
// gives its 32 data bits, which follow the `before` BYPASS bits and the 3
// acknowledge bits; the acknowledge is kept for jtag_lastAck. A capture that
// is not there gives 0 and the acknowledge JTAG_ACK_NONE.
uint32_t jtag_take_capture(uint32_t n, uint32_t before, bool mirrored);
// The acknowledge (ACK[2:0], bit 0 captured first) of the capture that
// jtag_take_capture took last.
uint8_t jtag_lastAck();
inline constexpr uint8_t JTAG_ACK_NONE = 0xFF;
