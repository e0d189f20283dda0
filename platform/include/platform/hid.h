// HID transport for report-based adapters: find a device by vendor and product
// ID and move whole reports, each transfer bounded by its time-out.
//
// Reports travel with their report ID in byte 0 in both directions, as the
// adapter protocols lay them out. Two backends: hidapi (hidraw), and the
// simulator client used when the environment variable TARVEX_SIM names a zusim
// socket (platform/simwire.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::hid {

// An open HID device; closed when destroyed.
class Device {
 public:
  virtual ~Device() = default;
  // Write one report of `length` bytes (report ID first). *sent (may be null)
  // gets the bytes written. False on failure or time-out.
  virtual bool write(const uint8_t* report, size_t length, size_t* sent, uint32_t timeoutMs) = 0;
  // Read one input report into `report` (report ID first, at most `length`
  // bytes). *got (may be null) gets its size. False on failure or time-out.
  virtual bool read(uint8_t* report, size_t length, size_t* got, uint32_t timeoutMs) = 0;
};

// Opens the first attached device, in enumeration order, with this vendor and
// product ID; null when there is none or it cannot be opened. With TARVEX_SIM
// set, only the simulator is asked.
std::unique_ptr<Device> open(uint16_t vid, uint16_t pid);

// Whether the last open() found a device with its pair but the system refused
// to open it (permissions on the hidraw node).
bool last_open_denied();
void note_open_denied();  // for the backends

// The backends on their own.
std::unique_ptr<Device> open_hidapi(uint16_t vid, uint16_t pid);
std::unique_ptr<Device> open_sim(const char* socketPath, uint16_t vid, uint16_t pid);

// hidapi hands unnumbered input reports over without their report-ID byte:
// place the `n` bytes read after a zero ID byte. Returns the report size.
size_t report_from_unnumbered(uint8_t* report, size_t capacity, const uint8_t* data, size_t n);

// Test seam: route open() to `opener` (null restores the backends).
using Opener = std::unique_ptr<Device> (*)(uint16_t vid, uint16_t pid);
void set_opener(Opener opener);

}  // namespace platform::hid
