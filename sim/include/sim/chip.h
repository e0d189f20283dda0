// Chip models of the simulated target: plain data, one row per chip.
// A new chip (another flash controller, a Cortex-M0 part) is a new row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sim {

enum class CoreKind { M3, M0 };

// Which flash controller sits on the chip's peripheral bus.
enum class FlashCtrlKind {
  None,
  Lm3s,
  // In-system programming controller of the partner's Cortex-M0 parts (VC7xx,
  // RB3x): system registers and the ISP flash controller at 0x50000000.
  Isp,
};

struct ChipModel {
  const char* name;                 // matched without regard to case
  bool family;                      // name is a prefix: every chip whose name begins with it
  std::optional<CoreKind> core;     // nullopt: either core, chosen by TargetConfig::core
  uint32_t flash_base, flash_size;  // bytes
  uint32_t flash_page;              // erase unit, bytes
  uint32_t ram_base, ram_size;      // bytes
  uint32_t clock_hz;                // core clock: one instruction takes one cycle of it
  FlashCtrlKind flash_ctrl;
  // System-control identification registers (0 where the chip has none).
  // Isp chips: did0 is the system ID word (0x50000000), did1 the flash device
  // ID (ISP command 0x0C); dc0 and dc1 are unused.
  uint32_t did0, did1, dc0, dc1;
};

// The register-unlock sequence of the Isp chips: three bytes written in a row
// to 0x50000100 open their protected registers.
inline constexpr std::array<uint8_t, 3> kIspUnlockSequence{0x3A, 0x7C, 0xE5};

// The chip of that name (case-insensitive), or nullptr.
const ChipModel* find_chip(std::string_view name);
// Every chip model, in table order.
std::span<const ChipModel> chips();

// Identification values fixed by the core.
uint32_t sw_dp_idcode(CoreKind core);    // M3 0x1BA01477, M0 0x0BB11477
uint32_t jtag_dp_idcode(CoreKind core);  // M3 r1p1 0x3BA00477, M0 0x0BA01477
uint32_t ahb_ap_idr(CoreKind core);      // M3 0x24770011, M0 0x04770021
uint32_t cpuid(CoreKind core);

}  // namespace sim
