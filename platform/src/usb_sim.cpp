// The USB backend that talks to the zusim daemon instead of a real bus.
#include <algorithm>
#include <cstring>

#include "platform/simwire_client.h"
#include "platform/usb.h"

namespace platform::usb {
namespace {

// Opening and closing are not modelled transfers; the daemon answers at once.
constexpr uint32_t kOpenWaitMs = 1000;

Status from_wire(simwire::Status s) {
  switch (s) {
    case simwire::ST_OK: return USB_OK;
    case simwire::ST_TIMEOUT: return USB_TIMEOUT;
    case simwire::ST_NO_DEVICE: return USB_NO_DEVICE;
    default: return USB_ERROR;
  }
}

class SimDevice final : public Device {
 public:
  explicit SimDevice(std::unique_ptr<SimConnection> link) : link_(std::move(link)) {}
  ~SimDevice() override {
    if (link_->connected()) link_->request(simwire::OP_CLOSE, {}, kOpenWaitMs, nullptr);
  }

  uint8_t speed() override { return 2; }  // full speed, as the adapter reports

  std::vector<Endpoint> endpoints() override {
    return {{SIM_BULK_OUT, EP_BULK, SIM_MAX_PACKET, 0}, {SIM_BULK_IN, EP_BULK, SIM_MAX_PACKET, 0}};
  }

  Status control(const Setup& setup, uint8_t* data, uint32_t timeoutMs, size_t* transferred) override {
    if (transferred != nullptr) *transferred = 0;
    if (setup.length > 0 && data == nullptr) return USB_ERROR;
    const bool in = (setup.requestType & 0x80) != 0;
    std::vector<uint8_t> p{setup.requestType, setup.request};
    simwire_put_u16(p, setup.value);
    simwire_put_u16(p, setup.index);
    simwire_put_u16(p, setup.length);
    simwire_put_u32(p, timeoutMs);
    if (!in) p.insert(p.end(), data, data + setup.length);
    std::vector<uint8_t> reply;
    const Status s = from_wire(link_->request(simwire::OP_CONTROL, p, timeoutMs, &reply));
    if (s != USB_OK) return s;
    if (!in) {
      if (transferred != nullptr) *transferred = setup.length;
      return USB_OK;
    }
    if (reply.size() > setup.length) return USB_ERROR;  // more than was asked for: a broken reply
    std::copy(reply.begin(), reply.end(), data);
    if (transferred != nullptr) *transferred = reply.size();
    return USB_OK;
  }

  Status bulkOut(uint8_t endpoint, const uint8_t* data, size_t length, uint32_t timeoutMs, size_t* done) override {
    if (done != nullptr) *done = 0;
    if (length > 0 && data == nullptr) return USB_ERROR;
    std::vector<uint8_t> p{endpoint};
    simwire_put_u32(p, timeoutMs);
    p.insert(p.end(), data, data + length);
    std::vector<uint8_t> reply;
    const Status s = from_wire(link_->request(simwire::OP_BULK_OUT, p, timeoutMs, &reply));
    if (reply.size() >= 4 && done != nullptr) {
      *done = std::min<size_t>(simwire_get_u32(reply.data()), length);
    }
    if (s == USB_OK && reply.size() != 4) return USB_ERROR;
    return s;
  }

  Status bulkIn(uint8_t endpoint, uint8_t* data, size_t length, uint32_t timeoutMs, size_t* got) override {
    if (got != nullptr) *got = 0;
    if (length > 0 && data == nullptr) return USB_ERROR;
    if (length > UINT32_MAX) return USB_ERROR;
    std::vector<uint8_t> p{endpoint};
    simwire_put_u32(p, timeoutMs);
    simwire_put_u32(p, static_cast<uint32_t>(length));
    std::vector<uint8_t> reply;
    const Status s = from_wire(link_->request(simwire::OP_BULK_IN, p, timeoutMs, &reply));
    if (s != USB_OK) return s;
    if (reply.size() > length) return USB_ERROR;
    std::copy(reply.begin(), reply.end(), data);
    if (got != nullptr) *got = reply.size();
    return USB_OK;
  }

 private:
  std::unique_ptr<SimConnection> link_;
};

}  // namespace

std::unique_ptr<Device> open_sim(const char* socketPath, uint16_t vid, uint16_t pid, unsigned index, Status* why) {
  Status dummy;
  Status& result = why != nullptr ? *why : dummy;
  auto link = std::make_unique<SimConnection>();
  if (!link->connect(socketPath)) {
    result = USB_NO_DEVICE;
    return nullptr;
  }
  std::vector<uint8_t> p{simwire::DEV_USB};
  simwire_put_u16(p, vid);
  simwire_put_u16(p, pid);
  simwire_put_u32(p, index);
  const Status s = from_wire(link->request(simwire::OP_OPEN, p, kOpenWaitMs, nullptr));
  if (s != USB_OK) {
    result = s == USB_NO_DEVICE ? USB_NO_DEVICE : USB_ERROR;
    return nullptr;
  }
  result = USB_OK;
  return std::make_unique<SimDevice>(std::move(link));
}

}  // namespace platform::usb
