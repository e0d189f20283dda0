// The FTDI backend over libftdi1: channel A of the index-th chip with one of
// the caller's ID pairs and an MPSSE engine.
#include <ftdi.h>
#include <libusb.h>

#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/ftdi.h"
#include "platform/log.h"

namespace platform::ftdi {
namespace {

class LibftdiPort final : public Port {
 public:
  explicit LibftdiPort(ftdi_context* ctx) : ctx_(ctx) {}
  ~LibftdiPort() override {
    ftdi_usb_close(ctx_);
    ftdi_free(ctx_);
  }

  Status resetDevice() override {
    held_.clear();
    return ftdi_usb_reset(ctx_) == 0 ? FTDI_OK : FTDI_ERROR;
  }

  // libftdi cannot ask the chip how much it holds: what has arrived is
  // fetched and held for the next read.
  Status queueStatus(uint32_t* bytes) override {
    *bytes = 0;
    if (!fetch()) return FTDI_ERROR;
    *bytes = uint32_t(held_.size());
    return FTDI_OK;
  }

  Status read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* got) override {
    *got = 0;
    const uint32_t start = tick_ms();
    while (true) {
      const uint32_t n = uint32_t(held_.size()) < length - *got ? uint32_t(held_.size()) : length - *got;
      std::memcpy(data + *got, held_.data(), n);
      held_.erase(held_.begin(), held_.begin() + n);
      *got += n;
      if (*got == length) return FTDI_OK;
      if (tick_ms() - start >= timeoutMs) return FTDI_TIMEOUT;
      const size_t before = held_.size();
      if (!fetch()) return FTDI_ERROR;
      if (held_.size() == before) sleep_ms(1);
    }
  }

  Status write(const uint8_t* data, uint32_t length, uint32_t* done) override {
    *done = 0;
    const int n = ftdi_write_data(ctx_, data, int(length));
    if (n < 0) {
      log_printf(LOG_ERROR, "ftdi write failed: %s", ftdi_get_error_string(ctx_));
      return FTDI_ERROR;
    }
    *done = uint32_t(n);
    return FTDI_OK;
  }

  Status setLatencyTimer(uint8_t ms) override {
    return ftdi_set_latency_timer(ctx_, ms) == 0 ? FTDI_OK : FTDI_ERROR;
  }
  Status setBitMode(uint8_t mask, uint8_t mode) override {
    return ftdi_set_bitmode(ctx_, mask, mode) == 0 ? FTDI_OK : FTDI_ERROR;
  }

 private:
  bool fetch() {
    uint8_t buf[4096];
    const int n = ftdi_read_data(ctx_, buf, sizeof buf);
    if (n < 0) return false;
    held_.insert(held_.end(), buf, buf + n);
    return true;
  }

  ftdi_context* ctx_;
  std::vector<uint8_t> held_;
};

bool matches(const UsbId* ids, unsigned count, uint16_t vid, uint16_t pid) {
  for (unsigned i = 0; i < count; ++i)
    if (ids[i].vid == vid && ids[i].pid == pid) return true;
  return false;
}

}  // namespace

std::unique_ptr<Port> open_libftdi(unsigned index, const UsbId* ids, unsigned count, Status* why) {
  Status ignored;
  if (why == nullptr) why = &ignored;
  *why = FTDI_ERROR;
  ftdi_context* ctx = ftdi_new();
  if (ctx == nullptr) return nullptr;
  ftdi_set_interface(ctx, INTERFACE_A);
  // libftdi's own search knows only FTDI's product IDs: the devices are listed
  // here and matched against the caller's pairs.
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx->usb_ctx, &list);
  libusb_device* chosen = nullptr;
  unsigned seen = 0;
  for (ssize_t i = 0; i < n && chosen == nullptr; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0 || !matches(ids, count, d.idVendor, d.idProduct)) continue;
    if (!chip_has_mpsse(d.bcdDevice)) {
      log_printf(LOG_INFO, "ftdi: %04x:%04x is a chip without MPSSE (release %04x), left alone", d.idVendor,
                 d.idProduct, d.bcdDevice);
      continue;
    }
    if (seen++ == index) chosen = list[i];
  }
  int opened = -1;
  if (chosen == nullptr) {
    *why = FTDI_NO_DEVICE;
  } else {
    opened = ftdi_usb_open_dev(ctx, chosen);
    if (opened != 0) {
      // libftdi keeps only its own text: the cause is asked of libusb directly.
      libusb_device_handle* h = nullptr;
      const int rc = libusb_open(chosen, &h);
      if (rc == 0) libusb_close(h);
      const bool denied = rc == LIBUSB_ERROR_ACCESS || opened == -8;
      if (denied) *why = FTDI_NO_ACCESS;
      log_printf(LOG_ERROR, "ftdi open failed: %s%s", ftdi_get_error_string(ctx),
                 denied ? " (permission denied: is the udev rule for the adapter installed?)" : "");
    }
  }
  if (list != nullptr) libusb_free_device_list(list, 1);
  if (opened != 0) {
    ftdi_free(ctx);
    return nullptr;
  }
  *why = FTDI_OK;
  return std::make_unique<LibftdiPort>(ctx);
}

}  // namespace platform::ftdi
