// The ZulinkEx adapter's command packets as they arrive on the bulk OUT pipe.
//
// All multi-byte fields are little-endian. Count fields written "n-1" are 16 bits
// wide (the high byte is 0 for the counts the host sends today).
//
//   09 k-1 b            TMS sequence: k (1..7) TMS bits from bit k-1 of b down, TDI = b bit 7
//   03 k-1 b            short TDI shift: k (1..8) bits from bit k-1 down, TMS low
//   02 n-1:16 data[n]   byte TDI shift, each byte from bit 7 down, TMS low
//   04 n-1:16           byte capture -> n bytes, first TDO bit in bit 7 of byte 0
//   07 n-1:16 data[n]   byte shift and capture -> n bytes
//   40 A                SWD read -> 4 bytes (value LE, each byte bit-mirrored)
//   41 A v[4]           SWD write (value LE, each byte bit-mirrored)
//   42 A n:16           SWD block read of n/4 words -> n bytes
//   43 A n:16 data[n]   SWD block write of n/4 words
//   80 p                port select (0 SWD, 1 JTAG)
//   81 hz:32            set the debug clock
//   84 / 85             target reset line asserted / released
//   86 s                link on (1) / off (0)
//   87 x                link option
//   88                  close
//   89                  pad
//   8A                  status -> 4 bytes LE
// A is the SWD register address byte: (address & 0x0C) | APnDP.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::zulinkex {

enum Opcode : uint8_t {
  OP_JTAG_BYTES_OUT = 0x02,
  OP_JTAG_BITS_OUT = 0x03,
  OP_JTAG_BYTES_IN = 0x04,
  OP_JTAG_BYTES_INOUT = 0x07,
  OP_JTAG_TMS = 0x09,
  OP_SWD_READ = 0x40,
  OP_SWD_WRITE = 0x41,
  OP_SWD_BLOCK_READ = 0x42,
  OP_SWD_BLOCK_WRITE = 0x43,
  OP_PORT = 0x80,
  OP_SET_CLOCK = 0x81,
  OP_RESET_ASSERT = 0x84,
  OP_RESET_RELEASE = 0x85,
  OP_LINK = 0x86,
  OP_LINK_OPTION = 0x87,
  OP_CLOSE = 0x88,
  OP_PAD = 0x89,
  OP_STATUS = 0x8A,
};

enum Port : uint8_t { PORT_SWD = 0, PORT_JTAG = 1, PORT_NONE = 0xFF };

// Status word bits (reply to 0x8A).
inline constexpr uint32_t STATUS_SWD_LINK = 0x00100000;   // link on, SWD port selected
inline constexpr uint32_t STATUS_JTAG_LINK = 0x00200000;  // link on, JTAG port selected
inline constexpr uint32_t STATUS_ERROR = 0x00010000;      // a command failed since the last status read

// Length of the packet that starts at buf, given that `have` bytes are there:
// > 0 the whole packet's length, 0 when more bytes are needed to know or to
// complete it, -1 for an opcode the adapter does not know.
long packet_length(const uint8_t* buf, size_t have);

// Number of reply bytes the complete packet `pkt` produces.
size_t reply_length(const uint8_t* pkt);

// Bit-mirror one byte (bit 0 <-> bit 7 ...).
uint8_t mirror(uint8_t b);

}  // namespace sim::zulinkex
