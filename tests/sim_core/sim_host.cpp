#include "sim_host.h"

#include <gtest/gtest.h>

namespace simtest {

sim::DebugPort::Ack SwdHost::xfer(bool ap, bool read, uint8_t a32, uint32_t& data) {
  return dp_.swd_transfer(ap, read, a32, data);
}

uint32_t SwdHost::dp_read(uint8_t a32) {
  uint32_t v = 0;
  EXPECT_EQ(xfer(false, true, a32, v), sim::DebugPort::OK) << "DP read " << int(a32);
  return v;
}

void SwdHost::dp_write(uint8_t a32, uint32_t value) {
  EXPECT_EQ(xfer(false, false, a32, value), sim::DebugPort::OK) << "DP write " << int(a32);
}

uint32_t SwdHost::ap_read(uint8_t addr) {
  uint32_t sel = addr & 0xF0;
  if (sel != select_) {
    dp_write(2, sel);
    select_ = sel;
  }
  uint32_t v = 0;
  EXPECT_EQ(xfer(true, true, (addr >> 2) & 3, v), sim::DebugPort::OK) << "AP read " << int(addr);
  return dp_read(3);
}

void SwdHost::ap_write(uint8_t addr, uint32_t value) {
  uint32_t sel = addr & 0xF0;
  if (sel != select_) {
    dp_write(2, sel);
    select_ = sel;
  }
  EXPECT_EQ(xfer(true, false, (addr >> 2) & 3, value), sim::DebugPort::OK) << "AP write " << int(addr);
}

void SwdHost::connect() {
  dp_.swd_line_reset();
  dp_read(0);
  dp_write(0, 0x1E);  // clear every sticky flag
  dp_write(2, 0);
  select_ = 0;
  dp_write(1, CDBGPWRUPREQ | CSYSPWRUPREQ);
  EXPECT_EQ(dp_read(1) & (CDBGPWRUPACK | CSYSPWRUPACK), CDBGPWRUPACK | CSYSPWRUPACK);
  ap_write(0x00, CSW_WORD_INC);
}

uint32_t SwdHost::read32(uint32_t addr) {
  ap_write(0x04, addr);
  return ap_read(0x0C);
}

void SwdHost::write32(uint32_t addr, uint32_t value) {
  ap_write(0x04, addr);
  ap_write(0x0C, value);
}

void SwdHost::write_block(uint32_t addr, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t a = addr + static_cast<uint32_t>(i);
    if (i == 0 || (a & 0x3FF) == 0) ap_write(0x04, a);
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k) w |= uint32_t(bytes[i + k]) << (8 * k);
    ap_write(0x0C, w);
  }
}

bool SwdHost::wait_halt(int max_slices, uint64_t slice) {
  for (int i = 0; i < max_slices; ++i) {
    if (read32(DHCSR) & S_HALT) return true;
    target_.advance(slice);
  }
  return (read32(DHCSR) & S_HALT) != 0;
}

uint32_t SwdHost::reg_read(uint32_t sel) {
  write32(DCRSR, sel);
  EXPECT_TRUE(read32(DHCSR) & S_REGRDY);
  return read32(DCRDR);
}

void SwdHost::reg_write(uint32_t sel, uint32_t value) {
  write32(DCRDR, value);
  write32(DCRSR, sel | (1u << 16));
  EXPECT_TRUE(read32(DHCSR) & S_REGRDY);
}

void JtagHost::reset() {
  for (int i = 0; i < 5; ++i) chain_.clock(true, false);
  chain_.clock(false, false);
}

std::vector<bool> JtagHost::shift(const std::vector<bool>& bits) {
  // In Capture: one TMS 0 edge to Shift, then the bits, the last with TMS 1.
  chain_.clock(false, false);
  std::vector<bool> out;
  for (size_t i = 0; i < bits.size(); ++i) out.push_back(chain_.clock(i + 1 == bits.size(), bits[i]));
  chain_.clock(true, false);   // Exit1 -> Update
  chain_.clock(false, false);  // Update -> Idle
  return out;
}

std::vector<bool> JtagHost::scan_ir(const std::vector<bool>& bits) {
  chain_.clock(true, false);   // Select-DR
  chain_.clock(true, false);   // Select-IR
  chain_.clock(false, false);  // Capture-IR
  return shift(bits);
}

std::vector<bool> JtagHost::scan_dr(const std::vector<bool>& bits) {
  chain_.clock(true, false);   // Select-DR
  chain_.clock(false, false);  // Capture-DR
  return shift(bits);
}

std::vector<bool> to_bits(uint64_t value, int n) {
  std::vector<bool> b;
  for (int i = 0; i < n; ++i) b.push_back((value >> i) & 1u);
  return b;
}

uint64_t from_bits(const std::vector<bool>& bits, size_t first, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n && first + i < bits.size(); ++i) v |= uint64_t(bits[first + i]) << i;
  return v;
}

}  // namespace simtest
