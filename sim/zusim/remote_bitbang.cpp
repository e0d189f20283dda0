#include "remote_bitbang.h"

namespace zusim {

void RemoteBitbang::restart() {
  ++stats_.connections;
  tck_ = tms_ = tdi_ = false;
  clocked_early_ = false;
  set_resets(false, false);
}

void RemoteBitbang::set_resets(bool trst, bool srst) {
  if (trst && !trst_) {
    chain_.trst();
    clocked_early_ = false;
    last_tdo_ = false;
  }
  if (srst != srst_) target_.set_reset_line(srst);
  trst_ = trst;
  srst_ = srst;
}

bool RemoteBitbang::clock() {
  last_tdo_ = chain_.clock(tms_, tdi_);
  ++stats_.clocks;
  return last_tdo_;
}

bool RemoteBitbang::feed(std::string_view in, std::string& out) {
  for (char c : in) {
    ++stats_.chars;
    if (c >= '0' && c <= '7') {
      const int v = c - '0';
      const bool tck = v & 4;
      tms_ = v & 2;
      tdi_ = v & 1;
      if (tck && !tck_ && !trst_) {  // rising edge; a TAP held in TRST does not move
        if (!clocked_early_) clock();
        else if (early_tms_ != tms_ || early_tdi_ != tdi_) ++stats_.errors;
        clocked_early_ = false;
      }
      tck_ = tck;
      continue;
    }
    switch (c) {
      case 'R':
        ++stats_.tdo_reads;
        if (!tck_ && !trst_ && !clocked_early_) {
          clock();
          clocked_early_ = true;
          early_tms_ = tms_;
          early_tdi_ = tdi_;
        }
        // TCK high: TDO changes only on the falling edge, so it still holds
        // the value sampled by the latest rising edge.
        out.push_back(last_tdo_ ? '1' : '0');
        break;
      case 'r': set_resets(false, false); break;
      case 's': set_resets(false, true); break;
      case 't': set_resets(true, false); break;
      case 'u': set_resets(true, true); break;
      case 'B': blink_ = true; break;
      case 'b': blink_ = false; break;
      case 'Q': return false;
      case '\n': case '\r': case ' ': case '\t': break;
      default: ++stats_.errors; break;
    }
  }
  return true;
}

}  // namespace zusim
