// The remote_bitbang protocol (JTAG) over the simulated scan chain, so that an
// independent debugger can drive the same target as the ZulinkEx adapter.
//
// One character per action:
//   '0'..'7'  set TCK, TMS, TDI (bit 2, 1, 0); a rising TCK edge clocks the chain
//   'R'       read TDO: answers '0' or '1'
//   'r' 's' 't' 'u'   TRST and SRST: none, SRST, TRST, both asserted
//   'B' 'b'   blink on / off
//   'Q'       quit: the connection ends
// Whitespace is ignored; any other character is counted as an error and skipped.
//
// TDO is what the chain drives before the next rising edge. The chain reports it
// as the result of that clock, so 'R' with TCK low performs the coming clock
// early with the TMS and TDI already set, and the rising edge that follows
// completes it. A host that changes TMS or TDI between 'R' and that edge is
// counted as an error (the early clock used the old levels).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/jtag_chain.h"
#include "sim/target.h"

namespace zusim {

struct BitbangStats {
  uint64_t connections = 0;
  uint64_t chars = 0;
  uint64_t clocks = 0;
  uint64_t tdo_reads = 0;
  uint64_t errors = 0;
};

class RemoteBitbang {
 public:
  RemoteBitbang(sim::JtagChain& chain, sim::Target& target) : chain_(chain), target_(target) {}

  // A new connection: TCK low, no reset asserted.
  void restart();
  // Acts on the received characters and appends the answers to `out`.
  // Returns false once 'Q' was seen (the rest is ignored).
  bool feed(std::string_view in, std::string& out);

  bool blink() const { return blink_; }
  const BitbangStats& stats() const { return stats_; }

 private:
  void set_resets(bool trst, bool srst);
  bool clock();

  sim::JtagChain& chain_;
  sim::Target& target_;
  bool tck_ = false, tms_ = false, tdi_ = false;
  bool trst_ = false, srst_ = false;
  bool clocked_early_ = false;  // 'R' already performed the coming clock
  bool early_tms_ = false, early_tdi_ = false;
  bool last_tdo_ = false;       // TDO of the latest clock
  bool blink_ = false;
  BitbangStats stats_;
};

}  // namespace zusim
