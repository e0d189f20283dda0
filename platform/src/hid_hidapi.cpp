// The HID backend over hidapi (hidraw).
#include <hidapi/hidapi.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/hid.h"

namespace platform::hid {
namespace {

bool hidapi_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = hid_init() == 0; });
  return ok;
}

class HidapiDevice final : public Device {
 public:
  explicit HidapiDevice(hid_device* dev) : dev_(dev) {}
  ~HidapiDevice() override { hid_close(dev_); }

  bool write(const uint8_t* report, size_t length, size_t* sent, uint32_t) override {
    if (sent != nullptr) *sent = 0;
    // hidraw writes block only while the kernel queue is full; no time-out exists.
    const int n = hid_write(dev_, report, length);
    if (n < 0) return false;
    if (sent != nullptr) *sent = static_cast<size_t>(n);
    return true;
  }

  bool read(uint8_t* report, size_t length, size_t* got, uint32_t timeoutMs) override {
    if (got != nullptr) *got = 0;
    if (length < 2) return false;
    std::vector<uint8_t> data(length - 1);
    const int ms = timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    const int n = hid_read_timeout(dev_, data.data(), data.size(), ms);
    if (n <= 0) return false;  // 0: time-out, <0: error
    const size_t size = report_from_unnumbered(report, length, data.data(), static_cast<size_t>(n));
    if (got != nullptr) *got = size;
    return true;
  }

 private:
  hid_device* dev_;
};

}  // namespace

std::unique_ptr<Device> open_hidapi(uint16_t vid, uint16_t pid) {
  if (!hidapi_ready()) return nullptr;
  hid_device_info* list = hid_enumerate(vid, pid);
  hid_device* dev = nullptr;
  for (hid_device_info* d = list; d != nullptr && dev == nullptr; d = d->next) {
    if (d->vendor_id == vid && d->product_id == pid && d->path != nullptr) {
      errno = 0;
      dev = hid_open_path(d->path);
      if (dev == nullptr && (errno == EACCES || errno == EPERM)) note_open_denied();
    }
  }
  hid_free_enumeration(list);
  if (dev == nullptr) return nullptr;
  return std::make_unique<HidapiDevice>(dev);
}

}  // namespace platform::hid
