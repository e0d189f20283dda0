#include "ftdi_usb.h"

namespace sim::ftdi {

// A fault whose count of requests has been reached fires once.
bool FtdiUsb::strikes(int64_t& after) {
  if (!reached(after)) return false;
  after = -1;
  return true;
}

void FtdiUsb::count_request() {
  ++requests_;
  if (reached(faults_.pull_after)) pulled_ = true;
  if (reached(faults_.hang_after)) hung_ = true;
}

FtdiUsb::Result FtdiUsb::open() {
  if (pulled_ || reached(faults_.pull_after)) return Result::Gone;
  return Result::Ok;
}

bool FtdiUsb::control_allowed() { return !pulled_; }

FtdiUsb::Result FtdiUsb::write(std::span<const uint8_t> bytes) {
  if (pulled_) return Result::Gone;
  if (reached(faults_.hang_after)) hung_ = true;
  if (hung_) {  // the endpoint still takes the bytes; nothing runs them
    count_request();
    return Result::Ok;
  }
  if (strikes(faults_.drop_out_after)) {  // the host's write times out; the chip never sees it
    count_request();
    return Result::Timeout;
  }
  const bool lose = strikes(faults_.no_reply_after);
  const size_t before = chip_.queued();
  chip_.write(bytes);
  if (lose) chip_.truncate_replies(before);  // what this write produced is lost
  count_request();
  return Result::Ok;
}

FtdiUsb::Result FtdiUsb::read(size_t max, std::vector<uint8_t>& out) {
  out.clear();
  if (pulled_) return Result::Gone;
  if (reached(faults_.hang_after)) hung_ = true;
  if (!hung_) {
    out = chip_.read(max);
    // the chip sends one byte fewer; the missing byte is lost
    if (!out.empty() && strikes(faults_.short_reply_after)) out.pop_back();
  }
  count_request();
  return Result::Ok;
}

}  // namespace sim::ftdi
