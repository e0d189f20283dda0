// The libusb functions libftdi and our USB backend call, over the devices of
// libusb_shim::devices(). A device behaves as an idle FTDI chip: control
// requests succeed, bulk OUT takes everything, bulk IN returns the two modem
// status bytes and no data.
#include "libusb_shim.h"

#include <libusb.h>

#include <cstring>

namespace libusb_shim {
std::vector<device>& devices() {
  static std::vector<device> d;
  return d;
}
}  // namespace libusb_shim

using libusb_shim::devices;

namespace {

int g_context;  // the address is the one context handed out
libusb_config_descriptor g_config{};

libusb_shim::device* dev_of(libusb_device* d) {
  const auto i = reinterpret_cast<uintptr_t>(d) - 1;
  return i < devices().size() ? &devices()[i] : nullptr;
}
libusb_shim::device* dev_of(libusb_device_handle* h) { return dev_of(reinterpret_cast<libusb_device*>(h)); }

}  // namespace

extern "C" {

int libusb_init(libusb_context** ctx) {
  if (ctx != nullptr) *ctx = reinterpret_cast<libusb_context*>(&g_context);
  return 0;
}
void libusb_exit(libusb_context*) {}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  const size_t n = devices().size();
  auto** l = new libusb_device*[n + 1];
  for (size_t i = 0; i < n; ++i) l[i] = reinterpret_cast<libusb_device*>(i + 1);
  l[n] = nullptr;
  *list = l;
  return ssize_t(n);
}
void libusb_free_device_list(libusb_device** list, int) { delete[] list; }
libusb_device* libusb_ref_device(libusb_device* d) { return d; }
void libusb_unref_device(libusb_device*) {}
uint8_t libusb_get_bus_number(libusb_device*) { return 1; }
uint8_t libusb_get_device_address(libusb_device* d) { return uint8_t(reinterpret_cast<uintptr_t>(d)); }

int libusb_get_device_descriptor(libusb_device* d, libusb_device_descriptor* desc) {
  const libusb_shim::device* s = dev_of(d);
  if (s == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  std::memset(desc, 0, sizeof *desc);
  desc->bLength = LIBUSB_DT_DEVICE_SIZE;
  desc->bDescriptorType = LIBUSB_DT_DEVICE;
  desc->idVendor = s->vid;
  desc->idProduct = s->pid;
  desc->bcdDevice = s->bcdDevice;
  desc->iSerialNumber = 3;
  desc->bNumConfigurations = 1;
  return 0;
}
int libusb_get_config_descriptor(libusb_device*, uint8_t, libusb_config_descriptor** config) {
  g_config.bConfigurationValue = 1;
  *config = &g_config;
  return 0;
}
void libusb_free_config_descriptor(libusb_config_descriptor*) {}

int libusb_open(libusb_device* d, libusb_device_handle** h) {
  libusb_shim::device* s = dev_of(d);
  if (s == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  if (s->denied) return LIBUSB_ERROR_ACCESS;
  ++s->opens;
  *h = reinterpret_cast<libusb_device_handle*>(d);
  return 0;
}
void libusb_close(libusb_device_handle*) {}
libusb_device* libusb_get_device(libusb_device_handle* h) { return reinterpret_cast<libusb_device*>(h); }
int libusb_get_configuration(libusb_device_handle*, int* config) {
  *config = 1;
  return 0;
}
int libusb_set_configuration(libusb_device_handle*, int) { return 0; }
int libusb_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_FOUND; }
int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return 0; }
int libusb_claim_interface(libusb_device_handle* h, int) {
  ++dev_of(h)->claimed;
  return 0;
}
int libusb_release_interface(libusb_device_handle*, int) { return 0; }
int libusb_get_string_descriptor_ascii(libusb_device_handle*, uint8_t, unsigned char*, int) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
const char* libusb_error_name(int) { return "LIBUSB_ERROR (shim)"; }

int libusb_control_transfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char* data,
                            uint16_t length, unsigned int) {
  if (data != nullptr) std::memset(data, 0, length);
  return length;
}
int libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                         int* transferred, unsigned int) {
  if (endpoint & LIBUSB_ENDPOINT_IN) {
    const int n = length < 2 ? length : 2;  // modem status, no data
    if (n > 0) data[0] = 0x01;
    if (n > 1) data[1] = 0x60;
    *transferred = n;
  } else {
    dev_of(h)->bytesOut += uint64_t(length);
    *transferred = length;
  }
  return 0;
}

// Asynchronous transfers are not offered.
libusb_transfer* libusb_alloc_transfer(int) { return nullptr; }
void libusb_free_transfer(libusb_transfer*) {}
int libusb_submit_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
int libusb_cancel_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
int libusb_handle_events_timeout(libusb_context*, struct timeval*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
int libusb_handle_events_timeout_completed(libusb_context*, struct timeval*, int*) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}

}  // extern "C"

extern "C" {
int libusb_get_active_config_descriptor(libusb_device* d, libusb_config_descriptor** config) {
  return libusb_get_config_descriptor(d, 0, config);
}
int libusb_get_device_speed(libusb_device*) { return LIBUSB_SPEED_HIGH; }
}
