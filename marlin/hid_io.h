// The adapter's transports: HID reports (CHidIO moves whole reports, CHidCmd
// frames commands and matches replies) and a bulk-pipe transport that nothing
// in the plug-in opens.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/hid.h"

inline constexpr uint32_t HID_REPORT_SIZE = 65;
inline constexpr uint32_t HID_PAYLOAD_MAX = 62;

class CHidIO {
 public:
  CHidIO() = default;
  ~CHidIO() { Close(); }
  CHidIO(const CHidIO&) = delete;
  CHidIO& operator=(const CHidIO&) = delete;

  // Open the first present device with this vendor and product ID. The host's
  // HID layer gives one handle for both directions, so `twoHandles` is kept
  // only as a flag.
  bool Open(bool twoHandles, uint16_t vid, uint16_t pid);
  void Close();
  bool IsOpen() const { return m_dev != nullptr; }
  bool Read(uint8_t* buffer, uint32_t length, uint32_t* got, uint32_t timeoutMs);
  bool Write(const uint8_t* buffer, uint32_t length, uint32_t* sent, uint32_t timeoutMs);

 private:
  std::unique_ptr<platform::hid::Device> m_dev;
  bool m_bTwoHandles = true;
};

class CHidCmd {
 public:
  // One command report: the next sequence number, up to 62 payload bytes.
  bool Write(const uint8_t* data, uint32_t length, uint32_t* sent, uint32_t timeoutMs);
  // The reply to the last command; reports of other sequence numbers are skipped.
  bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* got, uint32_t timeoutMs);

  uint8_t m_Report[HID_REPORT_SIZE] = {};
  uint8_t m_uSeq = 18;
  bool m_bError = false;
  CHidIO m_IO;
};

// The bulk-pipe transport. The adapter is reached over HID only; no operation
// opens these pipes, so every transfer fails.
class CBulkUSB {
 public:
  bool Read(uint8_t*, uint32_t, uint32_t) { return false; }
  bool Write(const uint8_t*, uint32_t, uint32_t) { return false; }
  void Cancel() {}
  bool HasError() const { return m_bError; }

 private:
  bool m_bError = false;
};
