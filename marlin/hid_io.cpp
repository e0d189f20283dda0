#include "marlin/hid_io.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

bool CHidIO::Open(bool twoHandles, uint16_t vid, uint16_t pid) {
  m_bTwoHandles = twoHandles;
  m_dev.reset();
  m_dev = platform::hid::open(vid, pid);
  return m_dev != nullptr;
}

void CHidIO::Close() { m_dev.reset(); }

bool CHidIO::Read(uint8_t* buffer, uint32_t length, uint32_t* got, uint32_t timeoutMs) {
  if (got != nullptr) *got = 0;
  if (!m_dev) return false;
  size_t n = 0;
  if (!m_dev->read(buffer, length, &n, timeoutMs)) return false;
  if (got != nullptr) *got = static_cast<uint32_t>(n);
  return true;
}

bool CHidIO::Write(const uint8_t* buffer, uint32_t length, uint32_t* sent, uint32_t timeoutMs) {
  if (sent != nullptr) *sent = 0;
  if (!m_dev) return false;
  size_t n = 0;
  if (!m_dev->write(buffer, length, &n, timeoutMs)) return false;
  if (sent != nullptr) *sent = static_cast<uint32_t>(n);
  return true;
}

bool CHidCmd::Write(const uint8_t* data, uint32_t length, uint32_t* sent, uint32_t timeoutMs) {
  m_uSeq = static_cast<uint8_t>((m_uSeq + 1) & 0x7F);
  const uint32_t n = std::min(length, HID_PAYLOAD_MAX);
  // The whole report goes out; bytes after the payload are zero, never stale data.
  std::memset(m_Report, 0, sizeof m_Report);
  m_Report[1] = m_uSeq;
  m_Report[2] = static_cast<uint8_t>(n);
  if (n > 0) std::memcpy(m_Report + 3, data, n);
  return m_IO.Write(m_Report, HID_REPORT_SIZE, sent, timeoutMs);
}

bool CHidCmd::Read(uint8_t* buffer, uint32_t maxLength, uint32_t* got, uint32_t timeoutMs) {
  if (got != nullptr) *got = 0;
  const uint32_t start = platform::tick_ms();
  for (;;) {
    const uint32_t elapsed = platform::tick_ms() - start;
    // Each report read gets what is left of the time-out, so a reply costs at most about one time-out.
    const uint32_t wait = elapsed < timeoutMs ? timeoutMs - elapsed : 1;
    uint32_t n = 0;
    if (!m_IO.Read(m_Report, HID_REPORT_SIZE, &n, wait)) return false;
    m_bError = (m_Report[1] & 0x80) != 0;
    if (n >= 3 && (m_Report[1] & 0x7F) == m_uSeq) {
      const uint32_t take = std::min({static_cast<uint32_t>(m_Report[2]), n - 3, maxLength});
      if (take > 0) std::memcpy(buffer, m_Report + 3, take);
      if (got != nullptr) *got = take;
      return true;
    }
    if (platform::tick_ms() - start > timeoutMs) return false;
  }
}
