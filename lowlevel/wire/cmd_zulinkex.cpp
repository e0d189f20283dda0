#include "lowlevel/wire/cmd_zulinkex.h"

#include <vector>

#include "lowlevel/devdb/device.h"
#include "lowlevel/wire/jtag_scan.h"

namespace {

// Leading fill bits of a scan without capture: the short-shift part never ends
// with a piece of 1 to 3 bits.
uint32_t fill_plain(uint32_t bits) {
  const uint32_t r = (bits - 1) % 8;
  return (r >= 1 && r <= 3) ? 4 - r : 0;
}

// --- Packets ---------------------------------------------------------------

// Short shifts carry the first bit of each piece in bit k-1; data bytes are
// mirrored, as the adapter clocks them most significant bit first.
void short_shifts(std::vector<uint8_t>& out, const jtag_bits& bits, uint32_t from, uint32_t count) {
  jtag_bit_pieces(out, bits, from, count, ZX_TDI_SHORT, true);
}
void mirrored_bytes(std::vector<uint8_t>& out, const jtag_bits& bits, uint32_t from, uint32_t n) {
  jtag_bytes(out, bits, from, n, true);
}

constexpr uint8_t kTmsIdleToShiftIr = 0x0C;  // TMS 1, 1, 0, 0
constexpr uint8_t kTmsIdleToShiftDr = 0x04;  // TMS 0, 1, 0, 0
constexpr uint8_t kTmsShiftToIdle = 0x0C;    // TMS 1, 1, 0, 0; TDI in bit 7

void tms(std::vector<uint8_t>& out, uint8_t pattern) { out.insert(out.end(), {ZX_TMS, 0x03, pattern}); }

// A scan goes to the command buffer as one unit: queued whole or not at all.
void queue(const std::vector<uint8_t>& packets) { cmd_put(packets.data(), static_cast<uint32_t>(packets.size())); }

void dr_plain(const jtag_setting* chain, bool read, uint32_t addr, uint32_t value) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  if (c.taps == 0) return;
  const jtag_bits s = jtag_dr_bits(chain, c, fill_plain(c.taps + JTAG_DR_BITS - 1), read, addr, value);
  const uint32_t t = static_cast<uint32_t>(s.size());
  std::vector<uint8_t> out;
  tms(out, kTmsIdleToShiftDr);
  short_shifts(out, s, 0, t - 33);
  out.insert(out.end(), {ZX_TDI_BYTES, 0x03, 0x00});
  mirrored_bytes(out, s, t - 33, 4);
  tms(out, uint8_t(kTmsShiftToIdle | s.back() << 7));
  queue(out);
}

// --- "zulinkex jtag cmd" ---------------------------------------------------

void jtag_writeIR(const jtag_setting* chain, uint8_t ir) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  if (c.taps == 0 || c.ir_bits == 0) return;
  const jtag_bits s = jtag_ir_bits(chain, c, fill_plain(c.ir_bits), ir);
  std::vector<uint8_t> out;
  tms(out, kTmsIdleToShiftIr);
  short_shifts(out, s, 0, static_cast<uint32_t>(s.size()) - 1);
  tms(out, uint8_t(kTmsShiftToIdle | s.back() << 7));
  queue(out);
}

uint8_t jtag_readIdcode(const jtag_setting* chain) {
  const uint32_t n = zx_jtag_idcode_bytes(chain);
  if (n == 0) return 0;
  std::vector<uint8_t> out;
  tms(out, kTmsIdleToShiftDr);
  out.insert(out.end(), {ZX_TDO_BYTES, uint8_t(n - 1), 0x00});
  tms(out, kTmsShiftToIdle);
  queue(out);
  return uint8_t(n);
}

uint32_t jtag_getIdcode(const jtag_setting* chain) {
  return jtag_take_word(zx_jtag_idcode_bytes(chain), jtag_chain_walk(chain).before, true);
}

void jtag_writeReg(const jtag_setting* chain, uint32_t addr, uint32_t value) { dr_plain(chain, false, addr, value); }

void jtag_readReg(const jtag_setting* chain, uint32_t addr) { dr_plain(chain, true, addr, 0); }

uint8_t jtag_readRegResult(const jtag_setting* chain, uint32_t addr) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  const uint32_t n = jtag_capture_bytes(chain);
  if (n == 0) return 0;
  const jtag_bits s = jtag_dr_bits(chain, c, jtag_fill_capture(c.taps), true, addr, 0);
  std::vector<uint8_t> out;
  tms(out, kTmsIdleToShiftDr);
  out.insert(out.end(), {ZX_TDI_TDO_BYTES, uint8_t(n - 1), 0x00});
  mirrored_bytes(out, s, 0, n);
  tms(out, uint8_t(kTmsShiftToIdle | s.back() << 7));
  queue(out);
  return uint8_t(n);
}

// The acknowledge is kept for jtag_lastAck.
uint32_t jtag_getReadValue(const jtag_setting* chain) {
  return jtag_take_capture(jtag_capture_bytes(chain), jtag_chain_walk(chain).before, true);
}

// --- "zulinkex swd cmd" ----------------------------------------------------

void swd_writeDP(uint32_t addr, uint32_t value) { zx_swd_queueWrite(addr, value, false, true); }
void swd_writeAP(uint32_t addr, uint32_t value) { zx_swd_queueWrite(addr, value, true, true); }

void swd_writeAPBlock(uint32_t addr, const uint8_t* data, uint16_t count) {
  zx_swd_queueBlockWrite(addr, data, count, true);
}

uint32_t swd_read(uint32_t addr, bool ap) {
  const uint8_t packet[2] = {ZX_SWD_READ, zx_swd_addr(addr, ap)};
  cmd_put(packet, 2);
  return 4;
}

uint32_t swd_readDP(uint32_t addr) { return swd_read(addr, false); }
uint32_t swd_readAP(uint32_t addr) { return swd_read(addr, true); }

uint32_t swd_readAPBlock(uint32_t addr, uint16_t count) {
  if (count == 0) return 0;
  const uint8_t packet[4] = {ZX_SWD_BLOCK_READ, zx_swd_addr(addr, true), uint8_t(count), uint8_t(count >> 8)};
  cmd_put(packet, 4);
  return count;
}

uint32_t swd_getReadValue() { return zx_swd_takeWord(true); }
uint32_t swd_getReadBlock(uint32_t* words, uint16_t count) { return zx_swd_takeBlock(words, count, true); }

}  // namespace

void zx_swd_queueWrite(uint32_t addr, uint32_t value, bool ap, bool mirrored) {
  uint8_t* p = cmd_reserve(6);
  if (p == nullptr) return;
  p[0] = ZX_SWD_WRITE;
  p[1] = zx_swd_addr(addr, ap);
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = uint8_t(value >> (8 * i));
    p[2 + i] = mirrored ? bits_reverse(b) : b;
  }
}

// A block goes in whole or not at all, as every packet does.
void zx_swd_queueBlockWrite(uint32_t addr, const uint8_t* data, uint16_t count, bool mirrored) {
  if (count == 0) return;
  uint8_t* p = cmd_reserve(4u + count);
  if (p == nullptr) return;
  p[0] = ZX_SWD_BLOCK_WRITE;
  p[1] = zx_swd_addr(addr, true);
  p[2] = uint8_t(count);
  p[3] = uint8_t(count >> 8);
  for (uint32_t i = 0; i < count; ++i) p[4 + i] = mirrored ? bits_reverse(data[i]) : data[i];
}

uint32_t zx_swd_takeWord(bool mirrored) {
  const uint32_t w = cmd_getWord();
  if (!mirrored) return w;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(bits_reverse(uint8_t(w >> (8 * i)))) << (8 * i);
  return v;
}

uint32_t zx_swd_takeBlock(uint32_t* words, uint16_t count, bool mirrored) {
  const uint32_t n = count / 4u;
  for (uint32_t i = 0; i < n; ++i) words[i] = zx_swd_takeWord(mirrored);
  return n;
}

uint32_t zx_jtag_idcode_bytes(const jtag_setting* chain) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  if (c.taps == 0) return 0;
  return (c.before + 32 + 7) / 8;
}

const lowlevel_cmd_jtag zulinkex_jtag_cmd = {
    .name = "zulinkex jtag cmd",
    .writeIR = jtag_writeIR,
    .readIdcode = jtag_readIdcode,
    .getIdcode = jtag_getIdcode,
    .writeReg = jtag_writeReg,
    .readReg = jtag_readReg,
    .readRegResult = jtag_readRegResult,
    .getReadValue = jtag_getReadValue,
};

const lowlevel_cmd_swd zulinkex_swd_cmd = {
    .name = "zulinkex swd cmd",
    .writeDP = swd_writeDP,
    .writeAP = swd_writeAP,
    .writeAPBlock = swd_writeAPBlock,
    .readDP = swd_readDP,
    .readAP = swd_readAP,
    .readAPBlock = swd_readAPBlock,
    .getReadValue = swd_getReadValue,
    .getReadBlock = swd_getReadBlock,
};
