// A chip's own peripherals (flash controller, system control) as the target's
// bus sees them. One implementation per FlashCtrlKind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim/chip.h"
#include "sim/stats.h"

namespace sim {

// The flash array and its write-through to a backing file.
struct FlashStore {
  std::vector<uint8_t> bytes;
  std::function<void(uint32_t offset, uint32_t length)> persist;  // after a change
  // After a change of the boot ROM that boot_rom() hands out (offsets in it).
  std::function<void(uint32_t offset, uint32_t length)> boot_rom_changed;
};

class ChipBlock {
 public:
  virtual ~ChipBlock() = default;
  // Word registers; addr is absolute. false = nothing at that address (bus fault).
  virtual bool read(uint32_t addr, uint32_t& value) = 0;
  virtual bool write(uint32_t addr, uint32_t value) = 0;
  // Modelled time is now_ns; operations due by then complete.
  virtual void tick(uint64_t now_ns) = 0;
  virtual void system_reset() = 0;
  // While an operation is under way: the modelled time it completes at.
  virtual std::optional<uint64_t> busy_until() const { return std::nullopt; }
  // The address window the block decodes.
  virtual bool decodes(uint32_t addr) const = 0;
  // A register write asked for a system reset: true once per request.
  virtual bool take_reset_request() { return false; }
  // The memory the core sees at the flash base instead of the main flash, as
  // chosen at the last reset (size bytes), or nullptr for the main flash.
  virtual const uint8_t* boot_rom(uint32_t& size) const {
    size = 0;
    return nullptr;
  }
};

std::unique_ptr<ChipBlock> make_isp_block(const ChipModel& chip, FlashStore& flash, Stats& stats);
std::unique_ptr<ChipBlock> make_chip_block(const ChipModel& chip, FlashStore& flash, Stats& stats);

}  // namespace sim
