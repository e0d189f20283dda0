#include "lowlevel/wire/cmd_ftdi.h"

#include <vector>

#include "lowlevel/wire/jtag_scan.h"

namespace {

constexpr uint8_t kTmsIdleToShiftIr = 0x03;  // TMS 1, 1, 0, 0
constexpr uint8_t kTmsToShiftDr = 0x01;      // TMS 1, 0, 0
constexpr uint8_t kTmsExitUpdate = 0x03;     // TMS 1, 1 (then 0 for the DR scans)

void tms(std::vector<uint8_t>& out, uint8_t bits, uint8_t pattern) {
  out.insert(out.end(), {MPSSE_TMS_BITS, uint8_t(bits - 1), pattern});
}

// MPSSE shifts least significant bit first: pieces and bytes in stream order.
void bit_pieces(std::vector<uint8_t>& out, const jtag_bits& bits, uint32_t from, uint32_t count) {
  jtag_bit_pieces(out, bits, from, count, MPSSE_DATA_BITS_OUT, false);
}
void bytes_of(std::vector<uint8_t>& out, const jtag_bits& bits, uint32_t from, uint32_t n) {
  jtag_bytes(out, bits, from, n, false);
}

void byte_command(std::vector<uint8_t>& out, uint8_t op, uint32_t n) {
  out.insert(out.end(), {op, uint8_t((n - 1) & 0xFF), uint8_t((n - 1) >> 8)});
}

// A scan goes to the command buffer as one unit: queued whole or not at all.
void queue(const std::vector<uint8_t>& packets) { cmd_put(packets.data(), static_cast<uint32_t>(packets.size())); }

void dr_plain(const jtag_setting* chain, bool read, uint32_t addr, uint32_t value) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  if (c.taps == 0) return;
  const jtag_bits s = jtag_dr_bits(chain, c, 0, read, addr, value);
  const uint32_t t = static_cast<uint32_t>(s.size());
  std::vector<uint8_t> out;
  tms(out, 3, kTmsToShiftDr);
  bit_pieces(out, s, 0, t - 33);
  byte_command(out, MPSSE_DATA_BYTES_OUT, 4);
  bytes_of(out, s, t - 33, 4);
  tms(out, 3, uint8_t(kTmsExitUpdate | s.back() << 7));  // Exit1-DR, Update-DR, Run-Test/Idle
  queue(out);
}

void ftdi_writeIR(const jtag_setting* chain, uint8_t ir) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  if (c.taps == 0 || c.ir_bits == 0) return;
  const jtag_bits s = jtag_ir_bits(chain, c, 0, ir);
  std::vector<uint8_t> out;
  tms(out, 4, kTmsIdleToShiftIr);
  bit_pieces(out, s, 0, static_cast<uint32_t>(s.size()) - 1);
  tms(out, 2, uint8_t(kTmsExitUpdate | s.back() << 7));  // Exit1-IR, Update-IR
  queue(out);
}

// After writeIR 0x0E: the BYPASS bits of the TAPs nearer TDO are dropped and
// the target's 32 IDCODE bits captured.
uint8_t ftdi_readIdcode(const jtag_setting* chain) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  if (c.taps == 0) return 0;
  std::vector<uint8_t> out;
  tms(out, 3, kTmsToShiftDr);
  const jtag_bits zeros(c.before, 0);
  bit_pieces(out, zeros, 0, c.before);
  byte_command(out, MPSSE_DATA_BYTES_IN, 4);
  tms(out, 2, kTmsExitUpdate);
  queue(out);
  return 4;
}

uint32_t ftdi_getIdcode(const jtag_setting*) { return cmd_getWord(); }

void ftdi_writeReg(const jtag_setting* chain, uint32_t addr, uint32_t value) { dr_plain(chain, false, addr, value); }

void ftdi_readReg(const jtag_setting* chain, uint32_t addr) { dr_plain(chain, true, addr, 0); }

uint8_t ftdi_readRegResult(const jtag_setting* chain, uint32_t addr) {
  const jtag_chain_info c = jtag_chain_walk(chain);
  const uint32_t n = jtag_capture_bytes(chain);
  if (n == 0) return 0;
  const jtag_bits s = jtag_dr_bits(chain, c, jtag_fill_capture(c.taps), true, addr, 0);
  std::vector<uint8_t> out;
  tms(out, 3, kTmsToShiftDr);
  byte_command(out, MPSSE_DATA_BYTES_INOUT, n);
  bytes_of(out, s, 0, n);
  tms(out, 3, uint8_t(kTmsExitUpdate | s.back() << 7));
  queue(out);
  return uint8_t(n);
}

// The acknowledge is kept for jtag_lastAck.
uint32_t ftdi_getReadValue(const jtag_setting* chain) {
  return jtag_take_capture(jtag_capture_bytes(chain), jtag_chain_walk(chain).before, false);
}

}  // namespace

const lowlevel_cmd_jtag ftdi_jtag_cmd = {
    .name = "ftd2xx jtag cmd",
    .writeIR = ftdi_writeIR,
    .readIdcode = ftdi_readIdcode,
    .getIdcode = ftdi_getIdcode,
    .writeReg = ftdi_writeReg,
    .readReg = ftdi_readReg,
    .readRegResult = ftdi_readRegResult,
    .getReadValue = ftdi_getReadValue,
};
