#include "zulinkex_usb.h"

#include <algorithm>

namespace sim::zulinkex {

namespace {
constexpr uint8_t kHostToDevice = 0x00;
constexpr uint8_t kDeviceToHost = 0x80;
constexpr uint16_t kRequestLength = 2;
constexpr uint64_t kSetupBytes = 8;  // every control transfer starts with its setup packet
}  // namespace

// A fault whose count of transfers has been reached fires once.
bool UsbDevice::strikes(int64_t& after) {
  if (after < 0 || transfers_ < uint64_t(after)) return false;
  after = -1;
  return true;
}

void UsbDevice::count_transfer() {
  ++transfers_;
  if (faults_.pull_after >= 0 && transfers_ >= uint64_t(faults_.pull_after)) pulled_ = true;
  if (faults_.hang_after >= 0 && transfers_ >= uint64_t(faults_.hang_after)) hung_ = true;
}

UsbDevice::Result UsbDevice::open() {
  if (pulled_ || (faults_.pull_after >= 0 && transfers_ >= uint64_t(faults_.pull_after)))
    return Result::Gone;
  if (!engine_.present()) return Result::Gone;
  engine_.restart();
  return Result::Ok;
}

UsbDevice::Result UsbDevice::bulk_out(std::span<const uint8_t> data, uint32_t& accepted) {
  accepted = 0;
  if (pulled_) return Result::Gone;
  if (engine_.max_out() != 0 && data.size() > engine_.max_out()) {
    ++stats_.stalls;
    return Result::Stall;
  }
  ++stats_.bulk_out;
  if (faults_.hang_after >= 0 && transfers_ >= uint64_t(faults_.hang_after)) hung_ = true;
  if (hung_) {  // the endpoint still takes the bytes; nothing runs them
    accepted = uint32_t(data.size());
    count_transfer();
    return Result::Ok;
  }
  if (strikes(faults_.drop_out_after)) {  // the host's transfer times out; the firmware never sees it
    ++stats_.timeouts;
    count_transfer();
    return Result::Timeout;
  }
  stats_.bytes_out += data.size();
  const bool lose = strikes(faults_.no_reply_after);
  const size_t before = engine_.reply_available();
  if (!erased_) engine_.feed(data);
  if (lose) engine_.truncate_replies(before);  // what this transfer produced is lost
  accepted = uint32_t(data.size());
  count_transfer();
  return Result::Ok;
}

UsbDevice::Result UsbDevice::bulk_in(size_t length, std::vector<uint8_t>& out) {
  out.clear();
  if (pulled_) return Result::Gone;
  ++stats_.bulk_in;
  if (faults_.hang_after >= 0 && transfers_ >= uint64_t(faults_.hang_after)) hung_ = true;
  if (hung_ || engine_.reply_available() == 0 || length == 0) {
    ++stats_.timeouts;
    count_transfer();
    return Result::Timeout;
  }
  size_t n = std::min(length, engine_.reply_available());
  if (strikes(faults_.short_reply_after)) {
    // the adapter sends one byte fewer; the missing byte is lost
    out.resize(n);
    engine_.take_replies(out.data(), n);
    out.pop_back();
  } else {
    out.resize(n);
    engine_.take_replies(out.data(), n);
  }
  stats_.bytes_in += out.size();
  count_transfer();
  return Result::Ok;
}

UsbDevice::Result UsbDevice::control(const ControlSetup& s, std::span<const uint8_t> data_out,
                                     std::vector<uint8_t>& data_in) {
  data_in.clear();
  if (pulled_) return Result::Gone;
  ++stats_.control;
  stats_.control_bytes_out += kSetupBytes + data_out.size();
  const Result r = control_request(s, data_out, data_in);
  stats_.control_bytes_in += data_in.size();
  return r;
}

UsbDevice::Result UsbDevice::control_request(const ControlSetup& s, std::span<const uint8_t> data_out,
                                             std::vector<uint8_t>& data_in) {
  auto stall = [this] {
    ++stats_.stalls;
    return Result::Stall;
  };
  if (s.index != 0 || s.length != kRequestLength) return stall();
  auto reply16 = [&data_in](uint32_t v) {
    uint16_t w = uint16_t(std::min<uint32_t>(v, 0xFFFF));
    data_in = {uint8_t(w), uint8_t(w >> 8)};
  };
  switch (s.request) {
    case REQ_READ_LEN:
      if (s.request_type != kHostToDevice || data_out.size() > kRequestLength) return stall();
      stats_.read_len_announced = s.value;
      return Result::Ok;
    case REQ_FW_ERASE:
      if (s.request_type != kHostToDevice || data_out.size() > kRequestLength) return stall();
      erased_ = true;
      engine_.restart();
      return Result::Ok;
    case REQ_RX_AVAILABLE:
      if (s.request_type != kDeviceToHost || s.value != 0) return stall();
      reply16(hung_ ? 0 : uint32_t(engine_.reply_available()));
      return Result::Ok;
    case REQ_TX_PENDING:
      if (s.request_type != kDeviceToHost || s.value != 0) return stall();
      reply16(0);
      return Result::Ok;
    case REQ_FW_VERSION:
      if (s.request_type != kDeviceToHost || s.value != 0) return stall();
      reply16(erased_ ? 0xFFFF : engine_.version() != 0 ? engine_.version() : kFirmwareVersion);
      return Result::Ok;
    default:
      return stall();
  }
}

}  // namespace sim::zulinkex
