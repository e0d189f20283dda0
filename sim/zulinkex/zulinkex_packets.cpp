#include "zulinkex_packets.h"

namespace sim::zulinkex {

namespace {
size_t count16(const uint8_t* p) { return size_t(p[0]) | size_t(p[1]) << 8; }
}  // namespace

long packet_length(const uint8_t* buf, size_t have) {
  if (have == 0) return 0;
  long len;
  switch (buf[0]) {
    case OP_RESET_ASSERT:
    case OP_RESET_RELEASE:
    case OP_CLOSE:
    case OP_PAD:
    case OP_STATUS:
      return 1;
    case OP_SWD_READ:
    case OP_PORT:
    case OP_LINK:
    case OP_LINK_OPTION:
      len = 2;
      break;
    case OP_JTAG_TMS:
    case OP_JTAG_BITS_OUT:
    case OP_JTAG_BYTES_IN:
      len = 3;
      break;
    case OP_SWD_BLOCK_READ:
      len = 4;
      break;
    case OP_SET_CLOCK:
      len = 5;
      break;
    case OP_SWD_WRITE:
      len = 6;
      break;
    case OP_JTAG_BYTES_OUT:
    case OP_JTAG_BYTES_INOUT:
      if (have < 3) return 0;
      len = 3 + long(count16(buf + 1) + 1);
      break;
    case OP_SWD_BLOCK_WRITE:
      if (have < 4) return 0;
      len = 4 + long(count16(buf + 2));
      break;
    default:
      return -1;
  }
  return size_t(len) <= have ? len : 0;
}

size_t reply_length(const uint8_t* pkt) {
  switch (pkt[0]) {
    case OP_JTAG_BYTES_IN:
    case OP_JTAG_BYTES_INOUT:
      return count16(pkt + 1) + 1;
    case OP_SWD_READ:
    case OP_STATUS:
      return 4;
    case OP_SWD_BLOCK_READ:
      return count16(pkt + 2);
    default:
      return 0;
  }
}

uint8_t mirror(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

}  // namespace sim::zulinkex
