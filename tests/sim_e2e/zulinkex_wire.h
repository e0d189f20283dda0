// Test side: ZulinkEx packets built straight from the adapter's wire format
// (JTAG scans through a chain of TAPs, SWD register packets) and their replies
// taken apart. Independent of the library's encoders on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;

struct Tap {
  int ir_len;
  uint32_t idcode;  // 0: no IDCODE register
  bool is_dp;
};

// taps[0] is nearest TDO; `target` indexes the TAP addressed (the JTAG-DP).
struct Chain {
  std::vector<Tap> taps;
  size_t target;
};

inline constexpr uint8_t IR_ABORT = 0x08, IR_DPACC = 0x0A, IR_APACC = 0x0B, IR_IDCODE = 0x0E;

// Load `ir` into the target TAP and BYPASS into the others; ends in Run-Test/Idle.
Bytes ir_scan(const Chain& c, uint8_t ir);
// DPACC/APACC scan without capture (write, or the first read of a pair).
Bytes dr_scan(const Chain& c, bool read, uint8_t addr, uint32_t value);
// Read scan that captures the previous access's result; *n = reply bytes.
Bytes dr_capture(const Chain& c, uint8_t addr, size_t* n);
// Capture the IDCODE (after ir_scan IR_IDCODE); *n = reply bytes.
Bytes idcode_capture(const Chain& c, size_t* n);
// Take apart the replies of dr_capture / idcode_capture.
uint32_t capture_value(const Chain& c, const uint8_t* reply, size_t n, uint8_t* ack);
uint32_t capture_idcode(const Chain& c, const uint8_t* reply, size_t n);

// SWD packets. addr is 0x0, 0x4, 0x8 or 0xC.
Bytes swd_read(bool ap, uint8_t addr);
Bytes swd_write(bool ap, uint8_t addr, uint32_t value);
Bytes swd_block_read(uint8_t addr, uint16_t bytes);
Bytes swd_block_write(uint8_t addr, const std::vector<uint32_t>& words);
// A reply word of SWD reads: 4 bytes LE, each bit-mirrored.
uint32_t swd_word(const uint8_t* p);

Bytes cat(std::initializer_list<Bytes> parts);

}  // namespace wire
