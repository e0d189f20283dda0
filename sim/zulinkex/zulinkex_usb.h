// The ZulinkEx adapter as the USB host sees it: a bulk OUT pipe into the
// firmware's packet stream, a bulk IN pipe out of its reply queue, and five
// vendor control requests (all with wIndex 0 and wLength 2; the request type is
// 0x00 host-to-device or 0x80 device-to-host, without the vendor-type bits):
//
//   0x00 D0 READ_LEN      wValue = length of the bulk IN read that follows
//   0x80 D1 RX_AVAILABLE  -> u16 LE reply bytes ready
//   0x80 D2 TX_PENDING    -> u16 LE bytes of the last write not yet consumed
//   0x80 D4 FW_VERSION    -> u16 LE firmware version
//   0x00 D5 FW_ERASE      erases the firmware: from then on the adapter runs no
//                         packets and reports version 0xFFFF
//
// The firmware takes every OUT byte at once (bytes of an unfinished packet wait
// inside it), so TX_PENDING reads 0. Anything else is stalled.
//
// Transport faults are injected here: a lost reply, a short reply, a lost
// bulk OUT, an adapter that hangs and one pulled after a number of bulk
// transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zulinkex_engine.h"

namespace sim::zulinkex {

enum Request : uint8_t {
  REQ_READ_LEN = 0xD0,
  REQ_RX_AVAILABLE = 0xD1,
  REQ_TX_PENDING = 0xD2,
  REQ_FW_VERSION = 0xD4,
  REQ_FW_ERASE = 0xD5,
};

inline constexpr uint16_t kFirmwareVersion = 0x0210;

struct ControlSetup {
  uint8_t request_type;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

// Transport faults. Each count is a number of bulk transfers done before the
// fault strikes; negative = never.
struct TransportFaults {
  int64_t no_reply_after = -1;     // the replies of one bulk OUT are lost (once)
  int64_t short_reply_after = -1;  // one bulk IN delivers one byte fewer than asked (once)
  int64_t pull_after = -1;         // the adapter disappears for good
  int64_t hang_after = -1;         // the firmware stops for good: bulk OUT data is taken but
                                   // never run, no reply comes (bulk IN times out), the
                                   // control requests still answer (no bytes ready)
  int64_t drop_out_after = -1;     // the next bulk OUT times out and its bytes never reach the
                                   // firmware (once)
};

struct UsbStats {
  uint64_t bulk_out = 0, bulk_in = 0, control = 0;
  uint64_t bytes_out = 0, bytes_in = 0;
  // Bytes of the control transfers: the 8-byte setup packet and the data stage
  // out; the data stage in.
  uint64_t control_bytes_out = 0, control_bytes_in = 0;
  uint64_t stalls = 0, timeouts = 0;
  uint64_t read_len_announced = 0;  // wValue of the latest READ_LEN
};

class UsbDevice {
 public:
  enum class Result { Ok, Timeout, Gone, Stall };

  explicit UsbDevice(Firmware& engine) : engine_(engine) {}

  TransportFaults& faults() { return faults_; }
  const UsbStats& stats() const { return stats_; }
  bool pulled() const { return pulled_; }
  bool hung() const { return hung_; }
  uint64_t transfers() const { return transfers_; }
  bool firmware_erased() const { return erased_; }

  // A host opened the device: the firmware starts from a clean stream.
  Result open();
  Result bulk_out(std::span<const uint8_t> data, uint32_t& accepted);
  // Delivers up to `length` reply bytes; Timeout when none is ready.
  Result bulk_in(size_t length, std::vector<uint8_t>& out);
  Result control(const ControlSetup& setup, std::span<const uint8_t> data_out,
                 std::vector<uint8_t>& data_in);

 private:
  Result control_request(const ControlSetup& setup, std::span<const uint8_t> data_out,
                         std::vector<uint8_t>& data_in);
  bool strikes(int64_t& after);
  void count_transfer();

  Firmware& engine_;
  TransportFaults faults_;
  UsbStats stats_;
  uint64_t transfers_ = 0;
  bool pulled_ = false;
  bool hung_ = false;
  bool erased_ = false;
};

}  // namespace sim::zulinkex
