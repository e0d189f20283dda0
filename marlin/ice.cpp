// The adapter object: construction, opening and closing, parameters and the
// transport under every command.
#include "marlin/ice.h"

#include <cstdio>

#include "marlin/trace.h"
#include "platform/hid.h"

CICE::CICE() { marlin_trace("Create CICE: %p\n", static_cast<void*>(this)); }

CICE::~CICE() { CICE::Close(); }

void CICE::Open(bool showMessage) {
  ScopedMutex lock(m_Mutex);
  if (m_bBulkOpen || m_bHidOpen) return;
  m_bAccessDenied = false;
  for (const auto& id : MARLIN_IDS) {
    if (m_HidCmd.m_IO.Open(true, id[0], id[1])) {
      m_bHidOpen = true;
      return;
    }
    if (platform::hid::last_open_denied()) m_bAccessDenied = true;
  }
  // No message box on this host: the text goes to the error stream.
  if (showMessage) std::fprintf(stderr, "No ICE Device Found, Please Check the Link!\n");
}

void CICE::Close() {
  ScopedMutex lock(m_Mutex);
  if (m_bBulkOpen) {
    m_bBulkOpen = false;
    m_BulkUSB.Cancel();
  }
  if (m_bHidOpen) {
    m_bHidOpen = false;
    m_HidCmd.m_IO.Close();
  }
}

bool CICE::IsOpen() {
  ScopedMutex lock(m_Mutex);
  return m_bBulkOpen || m_bHidOpen;
}

u32 CICE::GetPortState() {
  ScopedMutex lock(m_Mutex);
  if (m_bBulkOpen) return 0;
  if (m_bHidOpen) return 1;
  ice_throw("ICE: procotol error - Get_PortState!");
}

int32_t CICE::GetLastCmdError() {
  ScopedMutex lock(m_Mutex);
  return m_iLastError;
}

const std::string& CICE::GetParam(const std::string& name) {
  ScopedMutex lock(m_Mutex);
  auto it = m_Params.find(name);
  return it == m_Params.end() ? m_sEmpty : it->second;
}

void CICE::SetParam(const std::string& name, const std::string& value) {
  ScopedMutex lock(m_Mutex);
  m_Params[name] = value;
}

void CICE::ReportBkptOverwritten(u32 address, u32 saved, u32 found) {
  char text[129];
  std::snprintf(text, sizeof text, "ICE: bkpt overwritten by software at addr 0x%08x, value %02x->%02x!", address,
                saved, found);
  marlin_trace("%s\n", text);
}

void CICE::SendData(const u8* data, u32 length, u32* sent, u32 timeoutMs) {
  ScopedMutex lock(m_Mutex);
  if (sent != nullptr) *sent = 0;
  if (!m_bHidOpen && !m_bBulkOpen) {
    m_iLastError = -1;
    ice_throw("ICE: Device not found!");
  }
  if (m_bHidOpen) {
    if (!m_HidCmd.Write(data, length, sent, timeoutMs)) {
      m_iLastError = -1;
      if (!m_bKeepLinkOnFailure) Close();
      ice_throw("ICE: IO write error!");
    }
    return;
  }
  for (u32 off = 0; off < length; off += 63) {
    const u32 n = length - off < 63 ? length - off : 63;
    m_BulkUSB.Write(data + off, n, timeoutMs);
  }
}

namespace {
const char* const kErrorNames[15] = {
    "OK",           "ERROR_OPEN_USB",      "ERROR_READ_USB",  "ERROR_WRITE_USB",   "ERROR_GET_REG",
    "ERROR_SET_REG", "ERROR_WAIT_CORE_REG", "ERROR_WAIT_HALT", "ERROR_WAIT_RESET",  "ERROR_FLASH_WRITE",
    "ERROR_FLASH_READ", "ERROR_FLASH_ERASE_PAGE", "ERROR_FLASH_ERASE_CHIP", "ERROR_NO_FUNC",
    "ERROR_INVALID_FLASH"};
}  // namespace

void CICE::RecvData(u8* buffer, u32 length, u32* got, u32 timeoutMs) {
  ScopedMutex lock(m_Mutex);
  m_iLastError = 0;
  if (got != nullptr) *got = 0;
  if (!m_bHidOpen && !m_bBulkOpen) {
    m_iLastError = -1;
    ice_throw("ICE: Device not found!");
  }
  if (!m_bHidOpen) {
    for (u32 off = 0; off < length; off += 63) {
      const u32 n = length - off < 63 ? length - off : 63;
      m_BulkUSB.Read(buffer + off, n, timeoutMs);
    }
    if (!m_BulkUSB.HasError()) return;
    m_iLastError = -1;
    ice_throw("ICE: Cmd error: unknown.");
  }
  if (!m_HidCmd.Read(buffer, length, got, timeoutMs)) {
    m_iLastError = -1;
    if (!m_bKeepLinkOnFailure) Close();
    ice_throw("ICE: IO read error!");
  }
  if (!m_HidCmd.m_bError) return;
  u8 query[4];
  put_u32(query, MARLIN_GET_ERROR);
  u8 reply[4] = {};
  u32 n = 0;
  if (!m_HidCmd.Write(query, 4, nullptr, MARLIN_TIMEOUT_MS) || !m_HidCmd.Read(reply, 4, &n, MARLIN_TIMEOUT_MS) ||
      n < 4) {
    m_iLastError = -1;
    ice_throw("ICE: Cmd error: unknown.");
  }
  const u32 code = get_u32(reply);
  m_iLastError = static_cast<int32_t>(code);
  if (code < 15) ice_throwf(128, "ICE: Cmd error: %s.", kErrorNames[code]);
  ice_throwf(128, "ICE: Cmd error: %d.", static_cast<int>(code));
}

u32 CICE::Exchange(const u8* record, u32 length, u8* reply, u32 replyLength) {
  ScopedMutex lock(m_Mutex);
  SendData(record, length, nullptr, MARLIN_TIMEOUT_MS);
  u32 got = 0;
  RecvData(reply, replyLength, &got, MARLIN_TIMEOUT_MS);
  return got;
}

void CICE::ExchangeEcho(const u8* record, u32 length, u32 code, const char* name, u32 words[4]) {
  u8 reply[16] = {};
  Exchange(record, length, reply, sizeof reply);
  for (int i = 0; i < 4; ++i) words[i] = get_u32(reply + 4 * i);
  if ((words[0] & 0xFF) != (code & 0xFF)) ice_throwf(128, "ICE: procotol error - %s!", name);
}
