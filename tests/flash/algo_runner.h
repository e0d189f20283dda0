// Runs a flash-algorithm image on the simulated target the way the host's flash
// port does: the loadable sections packed into RAM from a base address, then one
// call at a time through ExecFunction, set up and observed only through the
// debugger's view of the bus (core registers via DCRSR/DCRDR, run and halt via DHCSR).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algo_image.h"
#include "sim/target.h"

namespace flashtest {

class AlgoRunner {
 public:
  // Halts the core and loads the image at base (inside the chip's RAM).
  AlgoRunner(sim::Target& target, const AlgoImage& image, uint32_t base);

  // Calls the named function; the result is R0 at the halt, or nullopt (with a
  // test failure recorded) when the core did not stop at the image's breakpoint
  // within timeout_ms of modelled time (the chip's clock, one instruction a cycle).
  std::optional<uint32_t> call(const std::string& function, uint32_t a1 = 0, uint32_t a2 = 0,
                               uint32_t a3 = 0, uint32_t timeout_ms = 5000);

  // The data buffer behind the image, where the host puts a page to program.
  uint32_t buffer() const { return buffer_; }
  void write_words(uint32_t addr, const std::vector<uint32_t>& words);
  uint32_t read32(uint32_t addr);
  void write32(uint32_t addr, uint32_t value);

 private:
  void write_core_reg(uint32_t reg, uint32_t value);
  uint32_t read_core_reg(uint32_t reg);
  void wait_reg_ready();

  sim::Target& target_;
  const AlgoImage& image_;
  uint32_t base_;
  uint32_t buffer_ = 0;
  uint32_t stack_top_ = 0;
};

}  // namespace flashtest
