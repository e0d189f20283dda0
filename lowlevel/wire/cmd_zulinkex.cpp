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

// Takes n reply bytes, mirrored back into bit order; false (nothing taken)
// when fewer remain.
bool take_capture(uint32_t n, std::vector<uint8_t>& bytes) {
  if (n == 0 || cmd_replyLeft() < n) return false;
  bytes.assign(cmd_buf + cmd_pos, cmd_buf + cmd_pos + n);
  cmd_pos += n;
  bits_reverseBytes(bytes.data(), n);
  return true;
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
  std::vector<uint8_t> bytes;
  if (!take_capture(zx_jtag_idcode_bytes(chain), bytes)) return 0;
  return jtag_word_at(bytes.data(), uint32_t(bytes.size()), jtag_chain_walk(chain).before);
}

void jtag_writeReg(const jtag_setting* chain, uint32_t addr, uint32_t value) { dr_plain(chain, false, addr, value); }

void jtag_readReg(const jtag_setting* chain, uint32_t addr) { dr_plain(chain, true, addr, 0); }

uint8_t jtag_readRegResult(const jtag_setting* chain, uint32_t addr) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  if (c.taps == 0) return 0;
  const uint32_t p = jtag_fill_capture(c.taps);
  const uint32_t n = (c.taps + 33 + p) / 8;
  const jtag_bits s = jtag_dr_bits(chain, c, p, true, addr, 0);
  std::vector<uint8_t> out;
  tms(out, kTmsIdleToShiftDr);
  out.insert(out.end(), {ZX_TDI_TDO_BYTES, uint8_t(n - 1), 0x00});
  mirrored_bytes(out, s, 0, n);
  tms(out, uint8_t(kTmsShiftToIdle | s.back() << 7));
  queue(out);
  return uint8_t(n);
}

uint32_t jtag_getReadValue(const jtag_setting* chain) {
  std::vector<uint8_t> bytes;
  if (!take_capture(zx_jtag_capture_bytes(chain), bytes)) return 0;
  // The acknowledge is not examined.
  return jtag_word_at(bytes.data(), uint32_t(bytes.size()), jtag_chain_walk(chain).before + 3);
}

// --- "zulinkex swd cmd" ----------------------------------------------------

void put_mirrored_word(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = bits_reverse(uint8_t(v >> (8 * i)));
}

void swd_write(uint32_t addr, uint32_t value, bool ap) {
  uint8_t* p = cmd_reserve(6);
  if (p == nullptr) return;
  p[0] = ZX_SWD_WRITE;
  p[1] = zx_swd_addr(addr, ap);
  put_mirrored_word(p + 2, value);
}

void swd_writeDP(uint32_t addr, uint32_t value) { swd_write(addr, value, false); }
void swd_writeAP(uint32_t addr, uint32_t value) { swd_write(addr, value, true); }

void swd_writeAPBlock(uint32_t addr, const uint8_t* data, uint16_t count) {
  if (count == 0) return;
  uint8_t* p = cmd_reserve(4u + count);
  if (p == nullptr) return;
  p[0] = ZX_SWD_BLOCK_WRITE;
  p[1] = zx_swd_addr(addr, true);
  p[2] = uint8_t(count);
  p[3] = uint8_t(count >> 8);
  for (uint32_t i = 0; i < count; ++i) p[4 + i] = bits_reverse(data[i]);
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

uint32_t swd_getReadValue() {
  const uint32_t w = cmd_getWord();
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(bits_reverse(uint8_t(w >> (8 * i)))) << (8 * i);
  return v;
}

uint32_t swd_getReadBlock(uint32_t* words, uint16_t count) {
  const uint32_t n = count / 4u;
  for (uint32_t i = 0; i < n; ++i) words[i] = swd_getReadValue();
  return n;
}

}  // namespace

uint32_t zx_jtag_capture_bytes(const jtag_setting* chain) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  if (c.taps == 0) return 0;
  return (c.taps + 33 + jtag_fill_capture(c.taps)) / 8;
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
