// An adapter plug-in in the test process: the five entry points bound straight
// into adapter_plugin. It records every write, answers reads from a script or
// a reply function, and can be told to fail.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace fake_adapter {

using bytes = std::vector<uint8_t>;

struct state {
  std::vector<bytes> writes;          // every adapter_write, in order
  std::vector<uint32_t> reads;        // length of every adapter_read
  std::deque<bytes> replies;          // answers for the next reads, in order
  // Answer for a read when no scripted reply is left: the bytes for `length`.
  std::function<bytes(uint32_t length)> reply_fn;
  bool fail_connect = false;
  bool handle_on_failure = false;  // a failed connect still hands out a handle
  bool fail_write = false;
  bool fail_read = false;
  bool fail_clock = false;
  int connects = 0;
  int disconnects = 0;
  uint32_t clock = 0;
};

// The fake's state; install() clears it.
state& get();

// Bind the fake into adapter_plugin (a dummy module, no handle yet).
void install();
// Bind it with an open handle, as after a successful open.
void install_connected();

// All written bytes in one sequence.
bytes all_written();

// A reply word as the ZulinkEx adapter sends it: little-endian, each byte mirrored.
bytes mirrored_word(uint32_t value);

// The acknowledge bits of a JTAG-DP scan (ACK[2:0], bit 0 captured first).
inline constexpr uint8_t ACK_OK = 0x2;
inline constexpr uint8_t ACK_WAIT = 0x1;
// `length` bytes of DPACC/APACC captures of `each` bytes (5 for a chain of
// one TAP): `before` BYPASS bits, the acknowledge, then the 32 data bits, bit
// 0 first; every one answering `ack` and `value`. Mirrored as the ZulinkEx
// adapter sends TDO, or as they come from an FTDI chip.
bytes jtag_captures(uint32_t length, bool mirrored, uint32_t value = 0, uint8_t ack = ACK_OK, uint32_t each = 5,
                    uint32_t before = 0);

}  // namespace fake_adapter
