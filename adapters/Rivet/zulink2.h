// The USB driver of the ZulinkEx adapter: byte-stream reads and writes over the
// adapter's bulk pipes, paced by the adapter's vendor control requests.
//
// These are the driver's own functions; zulink2_api.h gives them their exported
// (decorated) names.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/usb.h"

inline constexpr int ZULINK2_MAX_WRITE = 3072;         // bytes per write
inline constexpr uint32_t ZULINK2_TIMEOUT_MS = 5000;   // every pipe and control transfer
inline constexpr int ZULINK2_MAX_POLLS = 5001;         // status queries per read or write
inline constexpr int ZULINK2_MAX_DEVICES = 8;          // adapters one process can tell apart

// Vendor control requests; wIndex 0, wLength 2 for all. The request types carry no
// vendor-type bits: 0x00 host-to-device, 0x80 device-to-host.
enum zulink2_request : uint8_t {
  ZULINK2_REQ_READ_LEN = 0xD0,      // 0x00, wValue = bytes about to be read
  ZULINK2_REQ_RX_AVAILABLE = 0xD1,  // 0x80, reply: bytes the adapter has ready (u16 LE)
  ZULINK2_REQ_TX_PENDING = 0xD2,    // 0x80, reply: bytes of the last write not yet consumed
  ZULINK2_REQ_FW_VERSION = 0xD4,    // 0x80, reply: firmware version
  ZULINK2_REQ_FW_ERASE = 0xD5,      // 0x00, erases the adapter's firmware
};
inline constexpr uint8_t ZULINK2_TYPE_OUT = 0x00;
inline constexpr uint8_t ZULINK2_TYPE_IN = 0x80;
inline constexpr uint16_t ZULINK2_REQ_LENGTH = 2;

// The adapter's USB vendor and product ID (a build setting).
uint16_t zulink2_vendor_id();
uint16_t zulink2_product_id();

struct zulink2_pipe {
  uint8_t type;        // platform::usb::EndpointType
  uint8_t id;          // endpoint address; bit 7 set: IN
  uint16_t maxPacket;
  uint8_t interval;
};

// What an open adapter's opaque handle points at.
struct zulink2_handle {
  std::unique_ptr<platform::usb::Device> device;  // open, interface 0 claimed
  uint8_t speed = 0;
  zulink2_pipe pipeIn{};
  zulink2_pipe pipeOut{};
  uint32_t inTimeoutMs = 0;   // pipe policies (0: none); a transfer waits at most ZULINK2_TIMEOUT_MS
  uint32_t outTimeoutMs = 0;
};

// 1 and *out set: the index-th adapter (0..7) is open. 0 with *out null: none there.
// 0 with *out set: opened but unusable (zulink2_close frees it).
int zulink2_open(int index, void** out);
void zulink2_close(void* h);
// Exactly `length` bytes, or 0 (also for a short transfer).
int zulink2_read(void* h, uint8_t* buffer, int length);
// At most ZULINK2_MAX_WRITE bytes, all accepted by the adapter, or 0.
int zulink2_write(void* h, const uint8_t* buffer, int length);
int zulink2_setTimeouts(void* h, uint32_t inMs, uint32_t outMs);
int zulink2_getFirmwareVersion(void* h, uint16_t* version);
void zulink2_firmwareErase(void* h);

// Back to the state at load (whether the last bulk call was a write). For tests.
void zulink2_reset();
