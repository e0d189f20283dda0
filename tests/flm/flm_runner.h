// Runs an FLM image on the simulated target as an FLM host does: PrgCode
// copied to a RAM base, a BKPT right after it, and each call made with the
// arguments in R0-R2, LR pointing at that BKPT and the core run until it halts
// there. Everything goes through the debugger's view of the bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algo_image.h"
#include "sim/target.h"

namespace flmtest {

class FlmRunner {
 public:
  FlmRunner(sim::Target& target, const flashtest::AlgoImage& image, uint32_t base);

  // R0 when the core returned to the BKPT within the instruction budget, else
  // nullopt with a test failure recorded.
  std::optional<uint32_t> call(const std::string& function, uint32_t a0 = 0, uint32_t a1 = 0,
                               uint32_t a2 = 0, uint64_t max_instructions = 50'000'000);

  // A RAM area behind the code and the BKPT for data buffers.
  uint32_t buffer() const { return buffer_; }
  void write_bytes(uint32_t addr, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> read_bytes(uint32_t addr, uint32_t length);
  uint32_t read32(uint32_t addr);
  void write32(uint32_t addr, uint32_t value);

 private:
  void write_core_reg(uint32_t reg, uint32_t value);
  uint32_t read_core_reg(uint32_t reg);

  sim::Target& target_;
  const flashtest::AlgoImage& image_;
  uint32_t base_;
  uint32_t bkpt_ = 0;
  uint32_t buffer_ = 0;
};

// Path of an FLM image in the build's output folder.
std::string flm_path(const std::string& file);

}  // namespace flmtest
