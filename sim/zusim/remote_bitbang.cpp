#include "remote_bitbang.h"

namespace zusim {

void RemoteBitbang::restart() {
  ++stats_.connections;
  tck_ = tms_ = tdi_ = false;
  set_resets(false, false);
}

void RemoteBitbang::set_resets(bool trst, bool srst) {
  if (trst && !trst_) chain_.trst();
  if (srst != srst_) target_.set_reset_line(srst);
  trst_ = trst;
  srst_ = srst;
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
        chain_.clock(tms_, tdi_);
        ++stats_.clocks;
      }
      tck_ = tck;
      continue;
    }
    switch (c) {
      case 'R':
        ++stats_.tdo_reads;
        out.push_back(chain_.tdo() ? '1' : '0');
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
