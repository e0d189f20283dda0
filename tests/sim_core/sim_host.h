// Test-side debugger for the simulated target: the few DP, MEM-AP and core
// debug operations the tests need, written from ARM's debug architecture
// (ADIv5; ARMv7-M/ARMv6-M C1). Deliberately small and independent of the
// toolkit's own low levels.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim.h"

namespace simtest {

inline constexpr uint32_t DHCSR = 0xE000EDF0, DCRSR = 0xE000EDF4, DCRDR = 0xE000EDF8, DEMCR = 0xE000EDFC;
inline constexpr uint32_t AIRCR = 0xE000ED0C, DFSR = 0xE000ED30, CPUID = 0xE000ED00;
inline constexpr uint32_t FP_CTRL = 0xE0002000, FP_COMP0 = 0xE0002008;
inline constexpr uint32_t DWT_CTRL = 0xE0001000, DWT_COMP0 = 0xE0001020;
inline constexpr uint32_t DBGKEY = 0xA05F0000, C_DEBUGEN = 1, C_HALT = 2, C_STEP = 4;
inline constexpr uint32_t S_REGRDY = 1u << 16, S_HALT = 1u << 17, S_LOCKUP = 1u << 19, S_RETIRE_ST = 1u << 24,
                          S_RESET_ST = 1u << 25;
inline constexpr uint32_t STICKYORUN = 1u << 1, STICKYERR = 1u << 5, WDATAERR = 1u << 7;
inline constexpr uint32_t CDBGPWRUPREQ = 1u << 28, CDBGPWRUPACK = 1u << 29, CSYSPWRUPREQ = 1u << 30,
                          CSYSPWRUPACK = 1u << 31;
inline constexpr uint32_t CSW_WORD_INC = 0x23000012, CSW_BYTE_INC = 0x23000010, CSW_HALF_INC = 0x23000011;

// SWD host over a DebugPort; every transfer is expected to be acknowledged OK.
class SwdHost {
 public:
  SwdHost(sim::Target& target, sim::DebugPort& dp) : target_(target), dp_(dp) {}

  sim::DebugPort::Ack xfer(bool ap, bool read, uint8_t a32, uint32_t& data);
  uint32_t dp_read(uint8_t a32);
  void dp_write(uint8_t a32, uint32_t value);
  // AP register by its address in the AP (bank in SELECT, then the access);
  // reads are posted and completed through RDBUFF.
  uint32_t ap_read(uint8_t addr);
  void ap_write(uint8_t addr, uint32_t value);

  void connect();  // line reset, IDCODE, clear errors, power up, CSW word + increment
  uint32_t read32(uint32_t addr);
  void write32(uint32_t addr, uint32_t value);
  void write_block(uint32_t addr, const std::vector<uint8_t>& bytes);  // whole words, TAR re-set per 1 KB

  void halt() { write32(DHCSR, DBGKEY | C_DEBUGEN | C_HALT); }
  void run() { write32(DHCSR, DBGKEY | C_DEBUGEN); }
  void step() { write32(DHCSR, DBGKEY | C_DEBUGEN | C_STEP); }
  // Lets the core run in slices until S_HALT shows; false after max_slices.
  bool wait_halt(int max_slices = 2000, uint64_t slice = 10000);
  uint32_t reg_read(uint32_t sel);
  void reg_write(uint32_t sel, uint32_t value);

 private:
  sim::Target& target_;
  sim::DebugPort& dp_;
  uint32_t select_ = 0xFFFFFFFF;
};

// JTAG host over a clock-level chain.
class JtagHost {
 public:
  explicit JtagHost(sim::JtagChain& chain) : chain_(chain) {}
  void reset();                               // five TMS ones, then Run-Test/Idle
  // From Run-Test/Idle: shift bits (LSB first) through IR or DR, back to Idle.
  // Returns the bits shifted out.
  std::vector<bool> scan_ir(const std::vector<bool>& bits);
  std::vector<bool> scan_dr(const std::vector<bool>& bits);
  bool clock(bool tms, bool tdi) { return chain_.clock(tms, tdi); }

 private:
  std::vector<bool> shift(const std::vector<bool>& bits);
  sim::JtagChain& chain_;
};

std::vector<bool> to_bits(uint64_t value, int n);
uint64_t from_bits(const std::vector<bool>& bits, size_t first, int n);

}  // namespace simtest
