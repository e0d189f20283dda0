#include "adapters/Rivet/zulink2.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/clock.h"

#ifndef TARVEX_ZULINK_VID
#error "TARVEX_ZULINK_VID: the adapter's USB vendor ID is a build setting"
#endif
#ifndef TARVEX_ZULINK_PID
#error "TARVEX_ZULINK_PID: the adapter's USB product ID is a build setting"
#endif

using platform::usb::Setup;
using platform::usb::USB_OK;

namespace {

// 1 when the last bulk call was a write. One adapter is driven at a time.
int lastWasWrite = 0;

zulink2_handle* as_handle(void* h) { return static_cast<zulink2_handle*>(h); }

// A pipe transfer waits for its policy time-out, and never longer than the driver's own.
uint32_t transfer_timeout(uint32_t policyMs) {
  return policyMs == 0 ? ZULINK2_TIMEOUT_MS : std::min(policyMs, ZULINK2_TIMEOUT_MS);
}

bool control_out(zulink2_handle* h, uint8_t request, uint16_t value) {
  uint8_t data[ZULINK2_REQ_LENGTH] = {0, 0};
  const Setup s{ZULINK2_TYPE_OUT, request, value, 0, ZULINK2_REQ_LENGTH};
  return h->device->control(s, data, ZULINK2_TIMEOUT_MS, nullptr) == USB_OK;
}

// The adapter's 16-bit answer, or false (the word then reads as 0).
bool query(zulink2_handle* h, uint8_t request, uint16_t* word) {
  uint8_t data[ZULINK2_REQ_LENGTH] = {0, 0};
  size_t got = 0;
  const Setup s{ZULINK2_TYPE_IN, request, 0, 0, ZULINK2_REQ_LENGTH};
  const bool ok = h->device->control(s, data, ZULINK2_TIMEOUT_MS, &got) == USB_OK && got == ZULINK2_REQ_LENGTH;
  *word = ok ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
  return ok;
}

// Interface 0 must offer only bulk pipes; bit 7 of the address tells IN from OUT.
bool setup_pipes(zulink2_handle* h) {
  h->speed = h->device->speed();
  bool haveIn = false, haveOut = false;
  for (const platform::usb::Endpoint& ep : h->device->endpoints()) {
    if (ep.type != platform::usb::EP_BULK) return false;
    const zulink2_pipe pipe{ep.type, ep.address, ep.maxPacket, ep.interval};
    if ((ep.address & 0x80) != 0) {
      h->pipeIn = pipe;
      haveIn = true;
    } else {
      h->pipeOut = pipe;
      haveOut = true;
    }
  }
  return haveIn && haveOut;  // without both there is nothing to move bytes on
}

}  // namespace

uint16_t zulink2_vendor_id() { return TARVEX_ZULINK_VID; }
uint16_t zulink2_product_id() { return TARVEX_ZULINK_PID; }

void zulink2_reset() { lastWasWrite = 0; }

int zulink2_open(int index, void** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (index < 0 || index >= ZULINK2_MAX_DEVICES) return 0;
  platform::usb::Status why = platform::usb::USB_OK;
  auto device = platform::usb::open(TARVEX_ZULINK_VID, TARVEX_ZULINK_PID, static_cast<unsigned>(index), &why);
  if (device == nullptr) {
    if (why == platform::usb::USB_NO_ACCESS) errno = EACCES;  // the caller names the cause
    return 0;
  }
  auto* h = new (std::nothrow) zulink2_handle;
  if (h == nullptr) return 0;
  h->device = std::move(device);
  *out = h;
  if (!setup_pipes(h)) return 0;
  return zulink2_setTimeouts(h, ZULINK2_TIMEOUT_MS, ZULINK2_TIMEOUT_MS);
}

void zulink2_close(void* h) { delete as_handle(h); }

int zulink2_setTimeouts(void* handle, uint32_t inMs, uint32_t outMs) {
  zulink2_handle* h = as_handle(handle);
  if (h == nullptr) return 0;
  h->inTimeoutMs = inMs;
  h->outTimeoutMs = outMs;
  return 1;
}

int zulink2_getFirmwareVersion(void* handle, uint16_t* version) {
  zulink2_handle* h = as_handle(handle);
  if (h == nullptr || version == nullptr) return 0;
  uint16_t v = 0;
  if (!query(h, ZULINK2_REQ_FW_VERSION, &v)) return 0;
  *version = v;
  return 1;
}

void zulink2_firmwareErase(void* handle) {
  zulink2_handle* h = as_handle(handle);
  if (h != nullptr) control_out(h, ZULINK2_REQ_FW_ERASE, 0);
}

int zulink2_write(void* handle, const uint8_t* buffer, int length) {
  zulink2_handle* h = as_handle(handle);
  if (h == nullptr || length < 0 || length > ZULINK2_MAX_WRITE) return 0;
  if (buffer == nullptr && length > 0) return 0;

  size_t done = 0;
  const auto st = h->device->bulkOut(h->pipeOut.id, buffer, static_cast<size_t>(length),
                                     transfer_timeout(h->outTimeoutMs), &done);
  if (st != USB_OK || done != static_cast<size_t>(length)) return 0;  // a short write is a failed write

  const uint32_t n = static_cast<uint32_t>(length);
  platform::busy_wait_us(3 * n + (lastWasWrite != 0 ? 300 : 270));
  lastWasWrite = 1;

  // Wait until the adapter has consumed the bytes. A failed query ends the wait,
  // and so does the last poll: the bytes themselves were delivered.
  uint32_t e = 3 * n + 320;
  for (int polls = 1;; ++polls) {
    uint16_t pending = 0;
    query(h, ZULINK2_REQ_TX_PENDING, &pending);
    if (pending == 0 || polls >= ZULINK2_MAX_POLLS) return 1;
    platform::busy_wait_us(e);
    e = e <= 500 ? 250 : e / 2;
  }
}

int zulink2_read(void* handle, uint8_t* buffer, int length) {
  zulink2_handle* h = as_handle(handle);
  if (h == nullptr || length < 0 || buffer == nullptr) return 0;
  if (length > 0xFFFF) return 0;  // the announcement carries 16 bits
  if (length == 0) return 1;

  platform::busy_wait_us(lastWasWrite != 0 ? 10 : 17);
  lastWasWrite = 0;

  // Wait until the adapter has the bytes ready; after the last poll read anyway,
  // the transfer's own time-out bounds it.
  const uint32_t n = static_cast<uint32_t>(length);
  uint32_t c = 5 * n < 402 ? 402 : 3 * n;
  for (int polls = 1;; ++polls) {
    uint16_t available = 0;
    if (!query(h, ZULINK2_REQ_RX_AVAILABLE, &available)) c += 3 * n + 150;
    if (available >= n || polls >= ZULINK2_MAX_POLLS) break;
    platform::busy_wait_us(c);
    c = c <= 400 ? 250 : c / 2;
  }

  control_out(h, ZULINK2_REQ_READ_LEN, static_cast<uint16_t>(length));  // result not needed

  size_t got = 0;
  const auto st = h->device->bulkIn(h->pipeIn.id, buffer, n, transfer_timeout(h->inTimeoutMs), &got);
  return st == USB_OK && got == n ? 1 : 0;  // a short read is a failed read
}
