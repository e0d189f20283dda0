// The USB backend over libusb-1.0.
#include <libusb.h>

#include <climits>

#include "platform/log.h"
#include "platform/usb.h"

namespace platform::usb {
namespace {

Status from_libusb(int rc) {
  if (rc >= 0) return USB_OK;
  switch (rc) {
    case LIBUSB_ERROR_TIMEOUT: return USB_TIMEOUT;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return USB_NO_DEVICE;
    default: return USB_ERROR;
  }
}

class LibusbDevice final : public Device {
 public:
  LibusbDevice(libusb_context* ctx, libusb_device_handle* h) : ctx_(ctx), h_(h) {}
  ~LibusbDevice() override {
    libusb_release_interface(h_, 0);
    libusb_close(h_);
    libusb_exit(ctx_);
  }

  uint8_t speed() override { return static_cast<uint8_t>(libusb_get_device_speed(libusb_get_device(h_))); }

  std::vector<Endpoint> endpoints() override {
    std::vector<Endpoint> out;
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(h_), &cfg) != 0 || cfg == nullptr) return out;
    if (cfg->bNumInterfaces > 0 && cfg->interface[0].num_altsetting > 0) {
      const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
      for (int i = 0; i < alt.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[i];
        out.push_back({ep.bEndpointAddress, static_cast<uint8_t>(ep.bmAttributes & 0x03), ep.wMaxPacketSize,
                       ep.bInterval});
      }
    }
    libusb_free_config_descriptor(cfg);
    return out;
  }

  Status control(const Setup& setup, uint8_t* data, uint32_t timeoutMs, size_t* transferred) override {
    if (transferred != nullptr) *transferred = 0;
    if (setup.length > 0 && data == nullptr) return USB_ERROR;
    const int rc = libusb_control_transfer(h_, setup.requestType, setup.request, setup.value, setup.index, data,
                                           setup.length, timeoutMs);
    if (rc >= 0 && transferred != nullptr) *transferred = static_cast<size_t>(rc);
    return from_libusb(rc);
  }

  Status bulkOut(uint8_t endpoint, const uint8_t* data, size_t length, uint32_t timeoutMs, size_t* done) override {
    return bulk(endpoint, const_cast<uint8_t*>(data), length, timeoutMs, done);
  }

  Status bulkIn(uint8_t endpoint, uint8_t* data, size_t length, uint32_t timeoutMs, size_t* got) override {
    return bulk(endpoint, data, length, timeoutMs, got);
  }

 private:
  Status bulk(uint8_t endpoint, uint8_t* data, size_t length, uint32_t timeoutMs, size_t* moved) {
    if (moved != nullptr) *moved = 0;
    if (length > INT_MAX || (length > 0 && data == nullptr)) return USB_ERROR;
    int n = 0;
    const int rc = libusb_bulk_transfer(h_, endpoint, data, static_cast<int>(length), &n, timeoutMs);
    if (moved != nullptr && n > 0) *moved = static_cast<size_t>(n);
    return from_libusb(rc);
  }

  libusb_context* ctx_;
  libusb_device_handle* h_;
};

// The index-th device with this ID pair, in enumeration order, referenced; or null.
libusb_device* find(libusb_context* ctx, uint16_t vid, uint16_t pid, unsigned index) {
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  if (n < 0) return nullptr;
  libusb_device* found = nullptr;
  unsigned seen = 0;
  for (ssize_t i = 0; i < n && found == nullptr; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    if (d.idVendor != vid || d.idProduct != pid) continue;
    if (seen++ == index) found = libusb_ref_device(list[i]);
  }
  libusb_free_device_list(list, 1);
  return found;
}

}  // namespace

std::unique_ptr<Device> open_libusb(uint16_t vid, uint16_t pid, unsigned index, Status* why) {
  Status dummy;
  Status& result = why != nullptr ? *why : dummy;
  result = USB_NO_DEVICE;
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return nullptr;  // no USB on this machine
  libusb_device* dev = find(ctx, vid, pid, index);
  if (dev == nullptr) {
    libusb_exit(ctx);
    return nullptr;
  }
  libusb_device_handle* h = nullptr;
  const int rc = libusb_open(dev, &h);
  libusb_unref_device(dev);
  if (rc != 0) {
    platform::log_printf(LOG_ERROR, "USB device %04x:%04x #%u cannot be opened: %s%s", vid, pid, index,
                         libusb_error_name(rc),
                         rc == LIBUSB_ERROR_ACCESS ? " (permission denied: is the udev rule for the adapter installed?)" : "");
    libusb_exit(ctx);
    result = rc == LIBUSB_ERROR_ACCESS ? USB_NO_ACCESS : USB_ERROR;
    return nullptr;
  }
  libusb_set_auto_detach_kernel_driver(h, 1);
  const int claim = libusb_claim_interface(h, 0);
  if (claim != 0) {
    platform::log_printf(LOG_ERROR, "USB device %04x:%04x #%u: interface 0 cannot be claimed: %s", vid, pid, index,
                         libusb_error_name(claim));
    libusb_close(h);
    libusb_exit(ctx);
    result = USB_ERROR;
    return nullptr;
  }
  result = USB_OK;
  return std::make_unique<LibusbDevice>(ctx, h);
}

}  // namespace platform::usb
