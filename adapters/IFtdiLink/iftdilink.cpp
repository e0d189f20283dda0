// The FTDI adapter plug-in: the five adapter entry points over an FTDI chip
// in MPSSE mode. The library's MPSSE commands pass through unchanged; the
// plug-in itself sends only the TCK divisor and a TAP reset.
#include "adapters/IFtdiLink/iftdilink.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lowlevel/adapter/adapter_usb_ids.h"

#include "lowlevel/adapter/adapter_plugin.h"
#include "platform/ftdi.h"
#include "platform/log.h"

namespace {

using platform::ftdi::FTDI_OK;

// What a handle points to.
struct ftdi_link {
  std::unique_ptr<platform::ftdi::Port> port;
};

constexpr uint8_t kLatencyMs = 16;
constexpr uint8_t kBitModeReset = 0x00;
constexpr uint8_t kBitModeMpsse = 0x02;
constexpr uint32_t kDrainBlock = 100;
// How long a read waits for all its bytes.
constexpr uint32_t kReadTimeoutMs = 5000;

constexpr uint8_t MPSSE_SET_TCK_DIVISOR = 0x86;
constexpr uint8_t MPSSE_CLOCK_TMS_OUT = 0x4B;
constexpr uint32_t kBaseClockHz = 12000000;

// The adapter row whose USB IDs adapter_connect looks for; empty: every FTDI row's.
std::string g_selected;

std::vector<platform::ftdi::UsbId> selected_ids() {
  std::vector<platform::ftdi::UsbId> ids;
  for (const adapter_usb_id& id : adapter_ftdi_ids)
    if (g_selected.empty() || g_selected == id.adapter) ids.push_back({id.vid, id.pid});
  return ids;
}

platform::ftdi::Port* port_of(adapter_handle h) { return static_cast<ftdi_link*>(h)->port.get(); }

bool read_exactly(platform::ftdi::Port* port, uint8_t* buffer, uint32_t length) {
  uint32_t got = 0;
  return port->read(buffer, length, kReadTimeoutMs, &got) == FTDI_OK && got == length;
}

}  // namespace

// The TCK divisor for a clock: the smallest d with 12 MHz / (2d + 2) <= clock
// in integer division, that is the fastest TCK not above the request. A
// request below the slowest TCK (91 Hz) gets the slowest divisor.
uint16_t iftdilink_divisor(uint32_t clock) {
  for (uint32_t d = 0; d <= 0xFFFF; ++d)
    if (kBaseClockHz / (2 * d + 2) <= clock) return uint16_t(d);
  return 0xFFFF;
}

int adapter_select(const char* name) {
  if (name == nullptr) {
    g_selected.clear();
    return 1;
  }
  if (!adapter_ftdi_known(name)) return 0;
  g_selected = name;
  return 1;
}

int adapter_connect(int index, adapter_handle* handle) {
  if (handle == nullptr || index < 0) return 0;
  const std::vector<platform::ftdi::UsbId> ids = selected_ids();
  platform::ftdi::Status why = platform::ftdi::FTDI_OK;
  std::unique_ptr<platform::ftdi::Port> port = platform::ftdi::open(unsigned(index), ids.data(), unsigned(ids.size()), &why);
  if (port == nullptr) {
    if (why == platform::ftdi::FTDI_NO_ACCESS) errno = EACCES;  // the caller names the cause
    return 0;
  }
  // From here on the handle is the caller's, also when a set-up step fails.
  auto* link = new ftdi_link{std::move(port)};
  *handle = link;
  platform::ftdi::Port* p = link->port.get();
  if (p->resetDevice() != FTDI_OK) return 0;
  // Whatever the chip still holds from an earlier session is read and dropped.
  uint32_t waiting = 0;
  if (p->queueStatus(&waiting) != FTDI_OK) return 0;
  uint8_t discard[kDrainBlock];
  for (uint32_t i = 0; i < waiting / kDrainBlock; ++i)
    if (!read_exactly(p, discard, kDrainBlock)) return 0;
  if (waiting % kDrainBlock != 0 && !read_exactly(p, discard, waiting % kDrainBlock)) return 0;
  if (p->setLatencyTimer(kLatencyMs) != FTDI_OK) return 0;
  if (p->setBitMode(0, kBitModeReset) != FTDI_OK) return 0;
  // Pin directions come later, with the library's GPIO commands.
  if (p->setBitMode(0, kBitModeMpsse) != FTDI_OK) return 0;
  return 1;
}

void adapter_disconnect(adapter_handle handle) { delete static_cast<ftdi_link*>(handle); }

// Every byte asked for, or 0: a short read would leave stale bytes to be
// taken as the reply.
int adapter_read(adapter_handle handle, uint8_t* buffer, int length) {
  if (handle == nullptr || length < 0 || (buffer == nullptr && length > 0)) return 0;
  if (!read_exactly(port_of(handle), buffer, uint32_t(length))) {
    platform::log_printf(platform::LOG_ERROR, "ftdi read of %d bytes failed", length);
    return 0;
  }
  return 1;
}

int adapter_write(adapter_handle handle, const uint8_t* buffer, int length) {
  if (handle == nullptr || length < 0 || (buffer == nullptr && length > 0)) return 0;
  uint32_t done = 0;
  return port_of(handle)->write(buffer, uint32_t(length), &done) == FTDI_OK && done == uint32_t(length) ? 1 : 0;
}

// The divisor, then TMS 1, 1, 1, 1, 1, 0: Test-Logic-Reset, Run-Test/Idle.
int adapter_setDbgClock(adapter_handle handle, uint32_t clock) {
  if (handle == nullptr || clock == 0) return 0;
  const uint16_t d = iftdilink_divisor(clock);
  const uint8_t packet[6] = {MPSSE_SET_TCK_DIVISOR, uint8_t(d), uint8_t(d >> 8), MPSSE_CLOCK_TMS_OUT, 0x05, 0x1F};
  return adapter_write(handle, packet, sizeof packet);
}
