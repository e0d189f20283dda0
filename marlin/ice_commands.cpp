// The adapter's command records and replies. Each operation holds the lock for
// its whole body: one record out, one reply back, 5000 ms each.
#include <algorithm>
#include <cstring>
#include <vector>

#include "marlin/ice.h"
#include "marlin/trace.h"

namespace {

// A record of u32 words.
template <size_t N>
struct Record {
  u8 bytes[4 * N] = {};
  explicit Record(std::initializer_list<u32> words) {
    size_t i = 0;
    for (u32 w : words) put_u32(bytes + 4 * i++, w);
  }
};

}  // namespace

void CICE::Cmd_RegAccess(u32 code, u8 count, const u32* addresses, const u32* values, const u32* keepMasks,
                         u32* after, u32* before, bool wait) {
  ScopedMutex lock(m_Mutex);
  // A count the record cannot carry would tell the adapter of entries never sent.
  if (count == 0 || count > MARLIN_REGACCESS_MAX) ice_throw("ICE: Access_REG buffer overflow!");
  u8 rec[8 + 12 * MARLIN_REGACCESS_MAX] = {};
  put_u32(rec, code);
  rec[4] = count;
  rec[5] = before != nullptr ? 0xFF : 0;
  rec[6] = after != nullptr ? 0xFF : 0;
  for (u32 i = 0; i < count; ++i) {
    put_u32(rec + 8 + 12 * i, addresses != nullptr ? addresses[i] : 0);
    put_u32(rec + 12 + 12 * i, values != nullptr ? values[i] : 0);
    put_u32(rec + 16 + 12 * i, keepMasks != nullptr ? keepMasks[i] : 0);
  }
  const u32 length = 8 + 12 * count;
  if (!wait) {
    SendData(rec, length, nullptr, MARLIN_TIMEOUT_MS);
    return;
  }
  u8 reply[8 * MARLIN_REGACCESS_MAX] = {};
  const u32 got = Exchange(rec, length, reply, 8 * count);
  if (got < 8 * count) ice_throw("ICE: procotol error - Access_REG!");
  for (u32 i = 0; i < count; ++i) {
    if (after != nullptr) after[i] = get_u32(reply + 8 * i);
    if (before != nullptr) before[i] = get_u32(reply + 8 * i + 4);
  }
}

u32 CICE::Cmd_ReadReg(u32 number) {
  ScopedMutex lock(m_Mutex);
  const u32 mask = 0xFFFFFFFF;
  u32 value = 0;
  Cmd_RegAccess(MARLIN_ACCESS_REG, 1, &number, nullptr, &mask, nullptr, &value, true);
  return value;
}

void CICE::Cmd_WriteReg(u32 number, u32 value) {
  ScopedMutex lock(m_Mutex);
  const u32 mask = 0;
  Cmd_RegAccess(MARLIN_ACCESS_REG, 1, &number, &value, &mask, nullptr, nullptr, true);
}

void CICE::Cmd_ReadRegs(u32* buffer, u32 first, u32 count) {
  ScopedMutex lock(m_Mutex);
  if (count == 0) return;
  // One reply report carries 62 bytes: at most 15 registers.
  if (count > 15) ice_throw("ICE: Read_REG_ALL buffer overflow!");
  Record<3> rec({MARLIN_READ_REG_ALL, first, count});
  u8 reply[60];
  if (Exchange(rec.bytes, sizeof rec.bytes, reply, 4 * count) < 4 * count) {
    ice_throw("ICE: procotol error - Read_REG_ALL!");
  }
  for (u32 i = 0; i < count; ++i) buffer[i] = get_u32(reply + 4 * i);
}

void CICE::Cmd_WriteRegs(const u32* buffer, u32 first, u32 count) {
  ScopedMutex lock(m_Mutex);
  if (count > 12) ice_throw("ICE: Write_REG_ALL buffer overflow!");
  u8 rec[12 + 4 * 12];
  put_u32(rec, MARLIN_WRITE_REG_ALL);
  put_u32(rec + 4, first);
  put_u32(rec + 8, count);
  for (u32 i = 0; i < count; ++i) put_u32(rec + 12 + 4 * i, buffer[i]);
  u8 reply[16];
  Exchange(rec, 12 + 4 * count, reply, sizeof reply);
}

u32 CICE::Cmd_ReadWord(u32 address, bool hide) {
  ScopedMutex lock(m_Mutex);
  const u32 mask = 0xFFFFFFFF;
  u32 value = 0;
  Cmd_RegAccess(MARLIN_ACCESS_MEM, 1, &address, nullptr, &mask, nullptr, &value, true);
  if (hide) {
    u8 b[4];
    put_u32(b, value);
    HideBkpt(b, address, address + 4);
    value = get_u32(b);
  }
  return value;
}

void CICE::Cmd_WriteWord(u32 address, u32 value, bool hide, u32* after, u32* before, u32 keepMask) {
  ScopedMutex lock(m_Mutex);
  if (hide) {
    u8 b[4];
    put_u32(b, value);
    PatchBkpt(b, address, address + 4);
    value = get_u32(b);
  }
  Cmd_RegAccess(MARLIN_ACCESS_MEM, 1, &address, &value, &keepMask, after, before, true);
  if (!hide) return;
  for (u32* out : {after, before}) {
    if (out == nullptr) continue;
    u8 b[4];
    put_u32(b, *out);
    HideBkpt(b, address, address + 4);
    *out = get_u32(b);
  }
}

u32 CICE::Cmd_ReadWordFE(u32 address) {
  ScopedMutex lock(m_Mutex);
  const u32 mask = 0xFFFFFFFF;
  u32 value = 0;
  Cmd_RegAccess(MARLIN_ACCESS_FE, 1, &address, nullptr, &mask, nullptr, &value, true);
  return value;
}

void CICE::Cmd_WriteWordFE(u32 address, u32 value) {
  ScopedMutex lock(m_Mutex);
  const u32 mask = 0;
  Cmd_RegAccess(MARLIN_ACCESS_FE, 1, &address, &value, &mask, nullptr, nullptr, true);
}

u32 CICE::Cmd_ReadBlock(u32 address, u32 length, u8* buffer, bool hide) {
  ScopedMutex lock(m_Mutex);
  length = std::min(length, HID_PAYLOAD_MAX);
  Record<3> rec({MARLIN_READ_BLOCK, address, length});
  const u32 got = Exchange(rec.bytes, sizeof rec.bytes, buffer, length);
  if (hide) HideBkpt(buffer, address, address + got);
  return got;
}

u32 CICE::Cmd_WriteBlock(u32 address, u32 length, const u8* data, bool hide) {
  ScopedMutex lock(m_Mutex);
  if (length > MARLIN_WRITE_PIECE) ice_throw("ICE: Write_Block buffer overflow!");
  u8 rec[12 + MARLIN_WRITE_PIECE];
  put_u32(rec, MARLIN_WRITE_BLOCK);
  put_u32(rec + 4, address);
  put_u32(rec + 8, length);
  if (length > 0) std::memcpy(rec + 12, data, length);
  if (hide) PatchBkpt(rec + 12, address, address + length);
  u8 reply[16];
  Exchange(rec, 12 + length, reply, sizeof reply);
  return length;
}

void CICE::Cmd_ReadMemory(u32 address, u8* buffer, u32 length, bool hide) {
  ScopedMutex lock(m_Mutex);
  for (u32 off = 0; off < length; off += MARLIN_READ_PIECE) {
    const u32 n = std::min(length - off, MARLIN_READ_PIECE);
    // A short reply would leave stale bytes reported as memory.
    if (Cmd_ReadBlock(address + off, n, buffer + off, hide) < n) ice_throw("ICE: procotol error - Read_Block!");
  }
}

void CICE::Cmd_WriteMemory(u32 address, const u8* data, u32 length, bool hide) {
  ScopedMutex lock(m_Mutex);
  for (u32 off = 0; off < length; off += MARLIN_WRITE_PIECE) {
    Cmd_WriteBlock(address + off, std::min(length - off, MARLIN_WRITE_PIECE), data + off, hide);
  }
}

void CICE::Cmd_ReadFlash(u32 address, u8* buffer, u32 length) {
  ScopedMutex lock(m_Mutex);
  length = std::min(length, HID_PAYLOAD_MAX);
  Record<3> rec({MARLIN_READ_FLASH, address, length});
  if (Exchange(rec.bytes, sizeof rec.bytes, buffer, length) < length) ice_throw("ICE: procotol error - Read_Flash!");
}

void CICE::Cmd_WriteFlash(u32 address, const u8* data, u32 length) {
  ScopedMutex lock(m_Mutex);
  marlin_trace("Write_Flash = %x\n", address);
  Record<3> rec({MARLIN_WRITE_FLASH, address, length});
  SendData(rec.bytes, sizeof rec.bytes, nullptr, MARLIN_TIMEOUT_MS);
  u8 reply[16];
  Exchange(data, length, reply, sizeof reply);
}

void CICE::Cmd_ReadFlashMemory(u32 address, u8* buffer, u32 length) {
  ScopedMutex lock(m_Mutex);
  for (u32 off = 0; off < length; off += MARLIN_READ_PIECE) {
    Cmd_ReadFlash(address + off, buffer + off, std::min(length - off, MARLIN_READ_PIECE));
  }
}

void CICE::Cmd_WriteFlashMemory(u32 address, const u8* data, u32 length) {
  ScopedMutex lock(m_Mutex);
  for (u32 off = 0; off < length; off += MARLIN_WRITE_PIECE) {
    const u32 n = std::min(length - off, MARLIN_WRITE_PIECE);
    // Pieces go out in whole words; a short tail is padded with erased bytes
    // rather than read from beyond the caller's data.
    u8 piece[MARLIN_WRITE_PIECE];
    std::memset(piece, 0xFF, sizeof piece);
    std::memcpy(piece, data + off, n);
    Cmd_WriteFlash(address + off, piece, (n + 3) & ~3u);
  }
}

void CICE::Cmd_EraseFlash(u32 address, u32 length) {
  ScopedMutex lock(m_Mutex);
  marlin_trace("Erase_Flash = %x\n", address);
  Record<3> rec({MARLIN_ERASE_FLASH, address, length});
  u32 w[4];
  ExchangeEcho(rec.bytes, sizeof rec.bytes, MARLIN_ERASE_FLASH, "Erase_Flash", w);
}

void CICE::Cmd_EraseFlashChip() {
  ScopedMutex lock(m_Mutex);
  Record<1> rec({MARLIN_ERASE_FLASHCHIP});
  u32 w[4];
  ExchangeEcho(rec.bytes, sizeof rec.bytes, MARLIN_ERASE_FLASHCHIP, "Erase_FlashChip", w);
}

void CICE::Cmd_SetFlashMode(u32 mode) {
  ScopedMutex lock(m_Mutex);
  Record<6> rec({MARLIN_SET_FLASH_MODE, mode, 0, 0, 0, 0});
  u32 w[4];
  ExchangeEcho(rec.bytes, sizeof rec.bytes, MARLIN_SET_FLASH_MODE, "SetFlashMode", w);
}

void CICE::Cmd_Step() {
  ScopedMutex lock(m_Mutex);
  Record<1> rec({MARLIN_STEP_RUN});
  u32 w[4];
  ExchangeEcho(rec.bytes, sizeof rec.bytes, MARLIN_STEP_RUN, "MCU_Step_Run", w);
}

void CICE::Cmd_Run() {
  ScopedMutex lock(m_Mutex);
  Record<1> rec({MARLIN_FREE_RUN});
  u32 w[4];
  ExchangeEcho(rec.bytes, sizeof rec.bytes, MARLIN_FREE_RUN, "MCU_Free_Run", w);
}

u32 CICE::Cmd_Stop() {
  ScopedMutex lock(m_Mutex);
  Record<1> rec({MARLIN_STOP_RUN});
  u32 w[4];
  ExchangeEcho(rec.bytes, sizeof rec.bytes, MARLIN_STOP_RUN, "MCU_Stop_Run", w);
  return w[1];
}

u32 CICE::Cmd_GetMCUState(u32* pc) {
  ScopedMutex lock(m_Mutex);
  Record<1> rec({MARLIN_GET_MCU_STATE});
  u8 reply[16] = {};
  Exchange(rec.bytes, sizeof rec.bytes, reply, sizeof reply);
  const u32 state = get_u32(reply + 8);
  if (state != 0) return state;
  if ((reply[0]) != (MARLIN_GET_MCU_STATE & 0xFF)) ice_throw("ICE: procotol error - Get_MCU_State!");
  if (pc != nullptr) *pc = get_u32(reply + 4);
  return 0;
}

bool CICE::Cmd_IsHalted(u32* pc) {
  ScopedMutex lock(m_Mutex);
  return Cmd_GetMCUState(pc) == 0;
}

void CICE::Cmd_Reset(u32 kind, u32 option) {
  ScopedMutex lock(m_Mutex);
  Record<3> rec({MARLIN_MCU_RESET, kind, option});
  u8 reply[16] = {};
  Exchange(rec.bytes, sizeof rec.bytes, reply, sizeof reply);
  Cmd_InitBreakPointUnit();
  if (reply[0] != (MARLIN_MCU_RESET & 0xFF)) ice_throw("ICE: procotol error - MCU_RESET!");
}

void CICE::Cmd_ResetAndRun() {
  ScopedMutex lock(m_Mutex);
  Cmd_Reset(1, 3);
}

void CICE::Cmd_IceSetBreakPoint(u32 a, u32 b, u32 c, u32* out) {
  ScopedMutex lock(m_Mutex);
  Record<4> rec({MARLIN_SET_BREAKPOINT, a, b, c});
  u32 w[4];
  ExchangeEcho(rec.bytes, sizeof rec.bytes, MARLIN_SET_BREAKPOINT, "Set_BreakPoint", w);
  if (out != nullptr) *out = w[1];
}

void CICE::Cmd_IceClrBreakPoint(u32 a, u32 b, u32 c, u32* out) {
  ScopedMutex lock(m_Mutex);
  Record<4> rec({MARLIN_CLR_BREAKPOINT, a, b, c});
  u32 w[4];
  ExchangeEcho(rec.bytes, sizeof rec.bytes, MARLIN_CLR_BREAKPOINT, "Clr_BreakPoint", w);
  if (out != nullptr) *out = w[1];
}

bool CICE::Cmd_CheckConnect() {
  ScopedMutex lock(m_Mutex);
  if (!m_bHidOpen && !m_bBulkOpen) return false;
  Record<2> rec({MARLIN_CHECK_CONNECT, 0});
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      u8 reply[16] = {0xFF};
      if (Exchange(rec.bytes, sizeof rec.bytes, reply, sizeof reply) > 0 && reply[0] == 0) return true;
    } catch (const CICEException&) {
      // a failed try
    }
  }
  return false;
}

u32 CICE::Cmd_GetDeviceId() {
  ScopedMutex lock(m_Mutex);
  Record<1> rec({MARLIN_DEVICE_ID});
  u8 reply[8] = {};
  Exchange(rec.bytes, sizeof rec.bytes, reply, sizeof reply);
  if (reply[0] != (MARLIN_DEVICE_ID & 0xFF)) ice_throw("ICE: Device ID not found!");
  return get_u32(reply + 4);
}

u32 CICE::Cmd_GetVersion(u32* word, bool* pro, u16* first, u16* second) {
  ScopedMutex lock(m_Mutex);
  u8 rec[62];
  std::memset(rec, 0xFF, sizeof rec);
  u8 reply[16] = {};
  u32 got = 0;
  for (int i = 0; i < 2; ++i) {
    std::memset(reply, 0, sizeof reply);
    got = Exchange(rec, sizeof rec, reply, sizeof reply);
  }
  if (word != nullptr) *word = get_u32(reply + 4);
  const bool isPro = got >= 16 && (get_u32(reply + 8) & 1) != 0;
  if (pro != nullptr) *pro = isPro;
  if (isPro) {
    const u32 w3 = get_u32(reply + 12);
    marlin_trace("MarLinPro: %d %d\n", static_cast<int>(w3 & 0xFFFF), static_cast<int>(w3 >> 16));
    if (first != nullptr) *first = static_cast<u16>(w3);
    if (second != nullptr) *second = static_cast<u16>(w3 >> 16);
  }
  return get_u32(reply);
}

bool CICE::Cmd_Setup(u32 first, u16 second, bool flag, u16* three, u32 mode, bool wait, bool* flagOut) {
  ScopedMutex lock(m_Mutex);
  Record<6> rec({MARLIN_SETUP, first, GetFamilyId(), second, flag ? 1u : 0u, mode});
  if (!wait) {
    SendData(rec.bytes, sizeof rec.bytes, nullptr, MARLIN_TIMEOUT_MS);
    return true;
  }
  u8 reply[16] = {};
  const u32 got = Exchange(rec.bytes, sizeof rec.bytes, reply, sizeof reply);
  if (reply[0] != (MARLIN_SETUP & 0xFF)) return false;
  if (got >= 12) {
    const u32 w1 = get_u32(reply + 4);
    const u32 w2 = get_u32(reply + 8);
    if (three != nullptr) {
      three[0] = static_cast<u16>(w1);
      three[1] = static_cast<u16>(w1 >> 16);
      three[2] = static_cast<u16>(w2);
    }
    if (flagOut != nullptr) *flagOut = (w2 & 0x10000) != 0;
  }
  return true;
}

bool CICE::Cmd_SetupLink(u32 first, u16 second, bool flag, u16* three, bool* flagOut) {
  ScopedMutex lock(m_Mutex);
  return Cmd_Setup(first, second, flag, three, 0, true, flagOut);
}

bool CICE::Cmd_SetupMode(u32 mode) {
  ScopedMutex lock(m_Mutex);
  if (mode == 0) return true;
  return Cmd_Setup(0, 0, false, nullptr, mode, false, nullptr);
}

void CICE::Cmd_RebootChip(bool ldrom, bool withReset) {
  ScopedMutex lock(m_Mutex);
  const u32 all = 0xFFFFFFFF;
  const u32 pidAddr = 0x50000000;
  u32 pid = 0;
  Cmd_RegAccess(MARLIN_ACCESS_MEM_FB, 1, &pidAddr, nullptr, &all, nullptr, &pid, true);
  marlin_trace("VC7XX_REG_PID = %x\n", pid);
  const u32 unlockAddr[3] = {REG_UNLOCK_ADDR, REG_UNLOCK_ADDR, REG_UNLOCK_ADDR};
  const u32 zero[3] = {0, 0, 0};
  Cmd_RegAccess(MARLIN_ACCESS_MEM_FB, 3, unlockAddr, MARLIN_UNLOCK_SEQ, zero, nullptr, nullptr, true);
  const u32 bootAddr[2] = {0x5000C000, 0x50000004};
  const u32 bootVal[2] = {ldrom ? 3u : 1u, 3};
  const u32 bootMask[2] = {0xFFFFFFFC, 0xFFFFFFFC};
  Cmd_RegAccess(MARLIN_ACCESS_MEM_FB, withReset ? 2 : 1, bootAddr, bootVal, bootMask, nullptr, nullptr, false);
  const u32 rAddr[4] = {0x5000000C, 0x50000210, 0x50000220, 0xE000ED0C};
  const u32 rVal[4] = {0x08000000, 7, 0x00010000, 0x05FA0004};
  const u32 rMask[4] = {0xF7FFFFFF, 0xFFFFFFF8, 0xFFFEFFFF, 0};
  Cmd_RegAccess(MARLIN_ACCESS_MEM_FB, 4, rAddr, rVal, rMask, nullptr, nullptr, false);
}
