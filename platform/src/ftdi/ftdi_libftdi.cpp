// The FTDI backend over libftdi1: channel A of the index-th chip with one of
// FTDI's own product IDs.
#include <ftdi.h>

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

}  // namespace

std::unique_ptr<Port> open_libftdi(unsigned index, Status* why) {
  Status ignored;
  if (why == nullptr) why = &ignored;
  *why = FTDI_ERROR;
  ftdi_context* ctx = ftdi_new();
  if (ctx == nullptr) return nullptr;
  ftdi_device_list* list = nullptr;
  ftdi_set_interface(ctx, INTERFACE_A);
  const int count = ftdi_usb_find_all(ctx, &list, 0, 0);  // FTDI's vendor ID and product IDs
  int opened = -1;
  if (count > 0 && index < unsigned(count)) {
    ftdi_device_list* d = list;
    for (unsigned i = 0; i < index; ++i) d = d->next;
    opened = ftdi_usb_open_dev(ctx, d->dev);
    if (opened != 0) log_printf(LOG_ERROR, "ftdi open failed: %s", ftdi_get_error_string(ctx));
  } else {
    *why = FTDI_NO_DEVICE;
  }
  if (list != nullptr) ftdi_list_free(&list);
  if (opened != 0) {
    ftdi_free(ctx);
    return nullptr;
  }
  *why = FTDI_OK;
  return std::make_unique<LibftdiPort>(ctx);
}

}  // namespace platform::ftdi
