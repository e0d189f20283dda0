// USB devices presented to libusb's callers (libftdi and our own backends) by
// this test program: the program defines libusb's functions itself and exports
// them, so that every library it loads reaches these instead of the system's
// USB. Each device records whether anyone opened it.
#pragma once

#include <cstdint>
#include <vector>

namespace libusb_shim {

struct device {
  uint16_t vid;
  uint16_t pid;
  uint16_t bcdDevice;    // the chip type for libftdi: 0x0500 FT2232C/D, 0x0700 FT2232H, 0x0600 FT232R
  bool denied = false;   // opening fails with LIBUSB_ERROR_ACCESS (no udev rule)
  int opens = 0;         // libusb_open calls that reached this device
  int claimed = 0;       // interfaces claimed on it
  uint64_t bytesOut = 0; // bulk OUT bytes it received
};

// The attached devices; tests fill and inspect it.
std::vector<device>& devices();

}  // namespace libusb_shim
