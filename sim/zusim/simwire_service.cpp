#include "simwire_service.h"

#include <algorithm>

#include "platform/simwire.h"

namespace zusim {

namespace {

using sim::zulinkex::UsbDevice;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<uint8_t> reply(simwire::Status st) { return {uint8_t(st)}; }

std::vector<uint8_t> reply(UsbDevice::Result r) {
  switch (r) {
    case UsbDevice::Result::Ok: return reply(simwire::ST_OK);
    case UsbDevice::Result::Timeout: return reply(simwire::ST_TIMEOUT);
    case UsbDevice::Result::Gone: return reply(simwire::ST_NO_DEVICE);
    case UsbDevice::Result::Stall: break;
  }
  return reply(simwire::ST_ERROR);
}

constexpr uint8_t kEndpointIn = 0x80;

}  // namespace

std::vector<uint8_t> SimwireService::handle(int conn, std::span<const uint8_t> body) {
  if (body.empty()) return reply(simwire::ST_ERROR);
  const uint8_t op = body[0];
  std::span<const uint8_t> p = body.subspan(1);
  switch (op) {
    case simwire::OP_OPEN:
      return open(conn, p);
    case simwire::OP_CLOSE:
      if (owner_ == conn) owner_ = -1;
      if (ftdi_owner_ == conn) ftdi_owner_ = -1;
      if (hid_owner_ == conn) {
        hid_owner_ = -1;
        sim_.marlin().close();
      }
      return reply(simwire::ST_OK);
    case simwire::OP_HID_WRITE:
    case simwire::OP_HID_READ:
      if (hid_owner_ != conn) return reply(simwire::ST_ERROR);  // not opened here
      return hid(op, p);
    case simwire::OP_FTDI_WRITE:
    case simwire::OP_FTDI_READ:
    case simwire::OP_FTDI_CONTROL:
      if (ftdi_owner_ != conn) return reply(simwire::ST_ERROR);  // not opened here
      return ftdi(op, p);
    case simwire::OP_STATS: {
      std::string json = sim_.stats_json();
      std::vector<uint8_t> r = reply(simwire::ST_OK);
      r.insert(r.end(), json.begin(), json.end());
      return r;
    }
    case simwire::OP_BULK_OUT:
    case simwire::OP_BULK_IN:
    case simwire::OP_CONTROL:
      if (owner_ != conn) return reply(simwire::ST_ERROR);  // not opened here
      if (op == simwire::OP_BULK_OUT) return bulk_out(p);
      if (op == simwire::OP_BULK_IN) return bulk_in(p);
      return control(p);
    default:  // HID and anything else: no such device is simulated here
      return reply(simwire::ST_ERROR);
  }
}

void SimwireService::disconnect(int conn) {
  if (owner_ == conn) owner_ = -1;
  if (ftdi_owner_ == conn) ftdi_owner_ = -1;
  if (hid_owner_ == conn) {
    hid_owner_ = -1;
    sim_.marlin().close();
  }
}

std::vector<uint8_t> SimwireService::open(int conn, std::span<const uint8_t> p) {
  if (p.size() != 9) return reply(simwire::ST_ERROR);
  const uint8_t kind = p[0];
  const uint16_t vid = le16(&p[1]), pid = le16(&p[3]);
  const uint32_t index = le32(&p[5]);
  const Options& o = sim_.options();
  if (kind == simwire::DEV_FTDI && index == 0) {
    if (ftdi_owner_ >= 0 && ftdi_owner_ != conn) return reply(simwire::ST_ERROR);  // busy
    if (sim_.ftdi_usb().open() != sim::ftdi::FtdiUsb::Result::Ok) return reply(simwire::ST_NO_DEVICE);
    ftdi_owner_ = conn;
    return reply(simwire::ST_OK);
  }
  // The Mar-Lin adapter is attached when the target is one of the partner's
  // chips; it answers to any vendor and product ID.
  if (kind == simwire::DEV_HID && index == 0 && sim_.target().chip().flash_ctrl == sim::FlashCtrlKind::Isp) {
    if (hid_owner_ >= 0 && hid_owner_ != conn) return reply(simwire::ST_ERROR);  // busy
    if (sim_.marlin().open() != sim::marlin::Adapter::Result::Ok) return reply(simwire::ST_NO_DEVICE);
    hid_owner_ = conn;
    return reply(simwire::ST_OK);
  }
  if (kind != simwire::DEV_USB || index != 0) return reply(simwire::ST_NO_DEVICE);
  if ((o.usb_vid && *o.usb_vid != vid) || (o.usb_pid && *o.usb_pid != pid))
    return reply(simwire::ST_NO_DEVICE);
  if (owner_ >= 0 && owner_ != conn) return reply(simwire::ST_ERROR);  // busy
  UsbDevice::Result r = sim_.usb().open();
  if (r == UsbDevice::Result::Ok) owner_ = conn;
  return reply(r);
}

std::vector<uint8_t> SimwireService::bulk_out(std::span<const uint8_t> p) {
  if (p.size() < 5 || (p[0] & kEndpointIn)) return reply(simwire::ST_ERROR);
  uint32_t accepted = 0;
  UsbDevice::Result r = sim_.usb().bulk_out(p.subspan(5), accepted);
  if (r == UsbDevice::Result::Ok) sim_.usb_transfer(true, false);
  std::vector<uint8_t> out = reply(r);
  if (r == UsbDevice::Result::Ok)
    out.insert(out.end(), {uint8_t(accepted), uint8_t(accepted >> 8), uint8_t(accepted >> 16),
                           uint8_t(accepted >> 24)});
  return out;
}

std::vector<uint8_t> SimwireService::bulk_in(std::span<const uint8_t> p) {
  if (p.size() != 9 || !(p[0] & kEndpointIn)) return reply(simwire::ST_ERROR);
  const uint32_t length = le32(&p[5]);
  if (length > simwire::MAX_FRAME - 1) return reply(simwire::ST_ERROR);
  std::vector<uint8_t> data;
  UsbDevice::Result r = sim_.usb().bulk_in(length, data);
  if (r != UsbDevice::Result::Gone) sim_.usb_transfer(false, r == UsbDevice::Result::Ok);
  std::vector<uint8_t> out = reply(r);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> SimwireService::control(std::span<const uint8_t> p) {
  if (p.size() < 12) return reply(simwire::ST_ERROR);
  sim::zulinkex::ControlSetup s{p[0], p[1], le16(&p[2]), le16(&p[4]), le16(&p[6])};
  std::span<const uint8_t> data = p.subspan(12);
  const bool to_host = s.request_type & 0x80;
  if (to_host ? !data.empty() : data.size() != s.length) return reply(simwire::ST_ERROR);
  std::vector<uint8_t> in;
  UsbDevice::Result r = sim_.usb().control(s, data, in);
  if (r != UsbDevice::Result::Gone) sim_.usb_transfer(false, false);
  std::vector<uint8_t> out = reply(r);
  if (r == UsbDevice::Result::Ok) out.insert(out.end(), in.begin(), in.end());
  return out;
}

std::vector<uint8_t> SimwireService::ftdi(uint8_t op, std::span<const uint8_t> p) {
  using Result = sim::ftdi::FtdiUsb::Result;
  sim::ftdi::MpsseEngine& chip = sim_.ftdi();
  sim::ftdi::FtdiUsb& usb = sim_.ftdi_usb();
  std::vector<uint8_t> out = reply(simwire::ST_OK);
  switch (op) {
    case simwire::OP_FTDI_WRITE: {
      const Result r = usb.write(p);
      if (r == Result::Gone) return reply(simwire::ST_NO_DEVICE);
      sim_.ftdi_transfer(true, false);
      if (r == Result::Timeout) return reply(simwire::ST_TIMEOUT);
      out.insert(out.end(), {uint8_t(p.size()), uint8_t(p.size() >> 8), uint8_t(p.size() >> 16),
                             uint8_t(p.size() >> 24)});
      return out;
    }
    case simwire::OP_FTDI_READ: {
      if (p.size() != 8) return reply(simwire::ST_ERROR);
      const uint32_t max = le32(&p[4]);
      if (max > simwire::MAX_FRAME - 1) return reply(simwire::ST_ERROR);
      std::vector<uint8_t> data;
      if (usb.read(max, data) == Result::Gone) return reply(simwire::ST_NO_DEVICE);
      sim_.ftdi_transfer(false, !data.empty());
      out.insert(out.end(), data.begin(), data.end());
      return out;
    }
    default:  // OP_FTDI_CONTROL
      if (p.size() != 3) return reply(simwire::ST_ERROR);
      if (!usb.control_allowed()) return reply(simwire::ST_NO_DEVICE);
      switch (p[0]) {
        case simwire::FTDI_RESET: chip.reset_device(); return out;
        case simwire::FTDI_LATENCY: chip.set_latency_timer(p[1]); return out;
        case simwire::FTDI_BIT_MODE: chip.set_bit_mode(p[1], p[2]); return out;
        case simwire::FTDI_QUEUE_STATUS: {
          const size_t n = chip.queued();
          out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
          return out;
        }
        default: return reply(simwire::ST_ERROR);
      }
  }
}

// HID_WRITE: one report (report ID first). HID_READ: u32 time-out, u32 maximum
// length; the oldest waiting reply, or ST_TIMEOUT with no bytes at once.
std::vector<uint8_t> SimwireService::hid(uint8_t op, std::span<const uint8_t> p) {
  using Result = sim::marlin::Adapter::Result;
  sim::marlin::Adapter& adapter = sim_.marlin();
  Result r = Result::Malformed;
  std::vector<uint8_t> report;
  if (op == simwire::OP_HID_WRITE) {
    r = adapter.write_report(p);
  } else if (p.size() == 8) {
    r = adapter.read_report(report);
    report.resize(std::min<size_t>(report.size(), le32(&p[4])));
  }
  if (r != Result::Gone && r != Result::Malformed) sim_.hid_transfer();
  switch (r) {
    case Result::Ok: break;
    case Result::Timeout: return reply(simwire::ST_TIMEOUT);
    case Result::Gone: return reply(simwire::ST_NO_DEVICE);
    case Result::Malformed: return reply(simwire::ST_ERROR);
  }
  std::vector<uint8_t> out = reply(simwire::ST_OK);
  out.insert(out.end(), report.begin(), report.end());
  return out;
}

}  // namespace zusim
