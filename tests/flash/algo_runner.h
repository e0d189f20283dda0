// Runs flash-algorithm images on the simulated target the way the hosts do, set
// up and observed only through the debugger's view of the bus (core registers
// via DCRSR/DCRDR, run and halt via DHCSR). Two calling conventions:
// - the toolkit's own format (AlgoRunner): the loadable sections packed into
//   RAM from a base address, each call made through ExecFunction, which ends
//   at its BreakHere breakpoint;
// - FLM (flmtest::FlmRunner): PrgCode copied to a RAM base, a BKPT right after
//   it, each call made with the arguments in R0-R2 and LR pointing at that BKPT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algo_image.h"
#include "sim/target.h"

namespace flashtest {

// The debugger's view of the simulated core that both conventions share.
class TargetDebugger {
 public:
  // Halts the core (a test failure when it does not halt).
  explicit TargetDebugger(sim::Target& target);

  void write_bytes(uint32_t addr, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> read_bytes(uint32_t addr, uint32_t length);
  void write_words(uint32_t addr, const std::vector<uint32_t>& words);
  uint32_t read32(uint32_t addr);
  void write32(uint32_t addr, uint32_t value);

 protected:
  void write_core_reg(uint32_t reg, uint32_t value);
  uint32_t read_core_reg(uint32_t reg);
  // Runs the core until it halts, in slices of `slice` instructions, at most
  // `max_instructions`; false (the core halted again) when it did not halt.
  bool run_until_halted(uint64_t max_instructions, uint64_t slice);

  sim::Target& target_;

 private:
  void wait_reg_ready();
};

class AlgoRunner : public TargetDebugger {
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

 private:
  const AlgoImage& image_;
  uint32_t base_;
  uint32_t buffer_ = 0;
  uint32_t stack_top_ = 0;
};

}  // namespace flashtest

namespace flmtest {

class FlmRunner : public flashtest::TargetDebugger {
 public:
  FlmRunner(sim::Target& target, const flashtest::AlgoImage& image, uint32_t base);

  // R0 when the core returned to the BKPT within the instruction budget, else
  // nullopt with a test failure recorded.
  std::optional<uint32_t> call(const std::string& function, uint32_t a0 = 0, uint32_t a1 = 0,
                               uint32_t a2 = 0, uint64_t max_instructions = 50'000'000);

  // A RAM area behind the code and the BKPT for data buffers.
  uint32_t buffer() const { return buffer_; }

 private:
  const flashtest::AlgoImage& image_;
  uint32_t base_;
  uint32_t bkpt_ = 0;
  uint32_t buffer_ = 0;
};

// Path of an FLM image in the build's output folder.
std::string flm_path(const std::string& file);

}  // namespace flmtest
