// USB transport for vendor-class adapters: find a device by vendor and product ID
// and index, claim its interface 0, and move bulk transfers and control requests.
//
// Two backends: libusb-1.0, and the simulator client used when the environment
// variable TARVEX_SIM names a zusim socket (platform/simwire.h). Every call is
// bounded by its time-out; the simulator client adds a margin to each socket
// wait so that a dead daemon never hangs the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::usb {

enum Status {
  USB_OK = 0,
  USB_TIMEOUT = 1,    // the transfer did not complete in time
  USB_NO_DEVICE = 2,  // no such device, or it was unplugged
  USB_ERROR = 3,      // stall, refused request, broken link
  USB_NO_ACCESS = 4,  // the device is there, but the system refused to open it (permissions)
};

// Endpoint transfer types (bmAttributes bits 1..0).
enum EndpointType : uint8_t { EP_CONTROL = 0, EP_ISOCHRONOUS = 1, EP_BULK = 2, EP_INTERRUPT = 3 };

struct Endpoint {
  uint8_t address;     // bit 7 set: IN
  uint8_t type;        // EndpointType
  uint16_t maxPacket;
  uint8_t interval;
};

// A control request's setup packet. `length` is wLength: the size of the data stage.
struct Setup {
  uint8_t requestType;  // bit 7 set: device-to-host
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

// The endpoints the simulated vendor adapters offer on interface 0.
inline constexpr uint8_t SIM_BULK_OUT = 0x01;
inline constexpr uint8_t SIM_BULK_IN = 0x81;
inline constexpr uint16_t SIM_MAX_PACKET = 64;

// An open device with interface 0 claimed; released and closed when destroyed.
class Device {
 public:
  virtual ~Device() = default;
  // Device speed: 1 low, 2 full, 3 high, 4 super (0 unknown).
  virtual uint8_t speed() = 0;
  // Endpoints of interface 0, alternate setting 0, in descriptor order.
  virtual std::vector<Endpoint> endpoints() = 0;
  // `data` holds setup.length bytes: sent when host-to-device, filled when device-to-host.
  // *transferred (may be null) gets the bytes of the data stage that moved.
  virtual Status control(const Setup& setup, uint8_t* data, uint32_t timeoutMs, size_t* transferred) = 0;
  // *done / *got (may be null) get the bytes moved, also on failure.
  virtual Status bulkOut(uint8_t endpoint, const uint8_t* data, size_t length, uint32_t timeoutMs, size_t* done) = 0;
  virtual Status bulkIn(uint8_t endpoint, uint8_t* data, size_t length, uint32_t timeoutMs, size_t* got) = 0;
};

// Opens the index-th attached device (0-based, in enumeration order) with this vendor and
// product ID. Null when there is none (*why = USB_NO_DEVICE) or it cannot be opened or
// claimed (*why = USB_ERROR, or USB_NO_ACCESS when the system refused access). With TARVEX_SIM set, only the simulator is asked.
std::unique_ptr<Device> open(uint16_t vid, uint16_t pid, unsigned index, Status* why = nullptr);

// The backends on their own.
std::unique_ptr<Device> open_libusb(uint16_t vid, uint16_t pid, unsigned index, Status* why);
std::unique_ptr<Device> open_sim(const char* socketPath, uint16_t vid, uint16_t pid, unsigned index, Status* why);

// Test seam: route open() to `opener` (null restores the backends).
using Opener = std::unique_ptr<Device> (*)(uint16_t vid, uint16_t pid, unsigned index, Status* why);
void set_opener(Opener opener);

}  // namespace platform::usb
