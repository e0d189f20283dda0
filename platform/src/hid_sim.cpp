// The HID backend that talks to the zusim daemon instead of a real device.
#include <algorithm>

#include "platform/hid.h"
#include "platform/simwire_client.h"

namespace platform::hid {
namespace {

constexpr uint32_t kOpenWaitMs = 1000;

class SimHidDevice final : public Device {
 public:
  explicit SimHidDevice(std::unique_ptr<SimConnection> link) : link_(std::move(link)) {}
  ~SimHidDevice() override {
    if (link_->connected()) link_->request(simwire::OP_CLOSE, {}, kOpenWaitMs, nullptr);
  }

  bool write(const uint8_t* report, size_t length, size_t* sent, uint32_t timeoutMs) override {
    if (sent != nullptr) *sent = 0;
    if (length == 0 || report == nullptr) return false;
    std::vector<uint8_t> p(report, report + length);
    if (link_->request(simwire::OP_HID_WRITE, p, timeoutMs, nullptr) != simwire::ST_OK) return false;
    if (sent != nullptr) *sent = length;
    return true;
  }

  bool read(uint8_t* report, size_t length, size_t* got, uint32_t timeoutMs) override {
    if (got != nullptr) *got = 0;
    if (length == 0 || report == nullptr) return false;
    std::vector<uint8_t> p;
    simwire_put_u32(p, timeoutMs);
    simwire_put_u32(p, static_cast<uint32_t>(length));
    std::vector<uint8_t> reply;
    if (link_->request(simwire::OP_HID_READ, p, timeoutMs, &reply) != simwire::ST_OK) return false;
    if (reply.empty() || reply.size() > length) return false;  // empty: time-out
    std::copy(reply.begin(), reply.end(), report);
    if (got != nullptr) *got = reply.size();
    return true;
  }

 private:
  std::unique_ptr<SimConnection> link_;
};

}  // namespace

std::unique_ptr<Device> open_sim(const char* socketPath, uint16_t vid, uint16_t pid) {
  auto link = std::make_unique<SimConnection>();
  if (!link->connect(socketPath)) return nullptr;
  std::vector<uint8_t> p{simwire::DEV_HID};
  simwire_put_u16(p, vid);
  simwire_put_u16(p, pid);
  simwire_put_u32(p, 0);
  if (link->request(simwire::OP_OPEN, p, kOpenWaitMs, nullptr) != simwire::ST_OK) return nullptr;
  return std::make_unique<SimHidDevice>(std::move(link));
}

}  // namespace platform::hid
