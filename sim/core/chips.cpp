// The chip models the simulator knows, and the identification values fixed by
// each core.
#include "sim/chip.h"

#include <array>
#include <cctype>

namespace sim {
namespace {

// LM3S identification (system control, data sheet "Device Identification"):
// DID0: VER 1, CLASS 1 (Fury), revision A2. DID1: VER 1, FAM 0 (Stellaris),
// PARTNO (23:16), 100 pins, industrial, LQFP, RoHS, qualified.
// DC0: SRAMSZ (31:16) = 32 KB / 256 - 1, FLASHSZ (15:0) = 96 KB / 2 KB - 1.
constexpr uint32_t kLm3sDid0 = 0x10010002;
constexpr uint32_t kLm3sDid1 = 0x1000402E;
constexpr uint32_t kLm3sDc0 = ((32 * 1024 / 256 - 1) << 16) | (96 * 1024 / 2048 - 1);
constexpr uint32_t kLm3sDc1 = 0x0111338F;

// An LM3S part with 96 KB of flash and 32 KB of SRAM; family = true makes the
// row answer for every name with that prefix.
constexpr ChipModel lm3s_96k(const char* name, uint32_t partno, bool family = false) {
  return ChipModel{
      .name = name,
      .family = family,
      .core = CoreKind::M3,
      .flash_base = 0x00000000,
      .flash_size = 96 * 1024,
      .flash_page = 1024,
      .ram_base = 0x20000000,
      .ram_size = 32 * 1024,
      .clock_hz = 50'000'000,
      .flash_ctrl = FlashCtrlKind::Lm3s,
      .did0 = kLm3sDid0,
      .did1 = kLm3sDid1 | (partno << 16),
      .dc0 = kLm3sDc0,
      .dc1 = kLm3sDc1,
  };
}

// A partner Cortex-M0 part with the ISP flash controller. sys_id is the
// system ID word, flash_id the flash device ID that ISP command 0x0C reads.
constexpr ChipModel isp_m0(const char* name, bool family, uint32_t flash_kb, uint32_t ram_kb, uint32_t sys_id,
                           uint32_t flash_id) {
  return ChipModel{
      .name = name,
      .family = family,
      .core = CoreKind::M0,
      .flash_base = 0x00000000,
      .flash_size = flash_kb * 1024,
      .flash_page = 512,
      .ram_base = 0x20000000,
      .ram_size = ram_kb * 1024,
      .clock_hz = 50'000'000,
      .flash_ctrl = FlashCtrlKind::Isp,
      .did0 = sys_id,
      .did1 = flash_id,
      .dc0 = 0,
      .dc1 = 0,
  };
}

constexpr std::array kChips{
    lm3s_96k("LM3S1435", 0xBC),
    lm3s_96k("LM3S6422", 0x82),
    lm3s_96k("LM3S6432", 0x75),
    lm3s_96k("LM3S", 0x75, true),  // any other LM3S name: identified as an LM3S6432
    // The partner's parts: VC7xx with 128 KB, RB3x with 64 KB of APROM.
    isp_m0("VC7128", false, 128, 16, 0x00712800, 0x00C71280),
    isp_m0("VC7", true, 128, 16, 0x00712800, 0x00C71280),
    isp_m0("RB3064", false, 64, 8, 0x00306400, 0x00B30640),
    isp_m0("RB3", true, 64, 8, 0x00306400, 0x00B30640),
    // A plain Cortex-M part of either core, without a flash controller: its
    // flash is what the backing file holds.
    ChipModel{
        .name = "CORTEX-M",
        .family = false,
        .core = std::nullopt,
        .flash_base = 0x00000000,
        .flash_size = 64 * 1024,
        .flash_page = 1024,
        .ram_base = 0x20000000,
        .ram_size = 16 * 1024,
        .clock_hz = 48'000'000,
        .flash_ctrl = FlashCtrlKind::None,
        .did0 = 0,
        .did1 = 0,
        .dc0 = 0,
        .dc1 = 0,
    },
};

bool iequal_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

std::span<const ChipModel> chips() { return kChips; }

const ChipModel* find_chip(std::string_view name) {
  for (const ChipModel& c : kChips) {  // exact names first
    if (!c.family && name.size() == std::string_view(c.name).size() && iequal_prefix(name, c.name))
      return &c;
  }
  for (const ChipModel& c : kChips) {
    if (c.family && !name.empty() && iequal_prefix(name, c.name)) return &c;
  }
  return nullptr;
}

uint32_t sw_dp_idcode(CoreKind core) { return core == CoreKind::M3 ? 0x1BA01477 : 0x0BB11477; }
uint32_t jtag_dp_idcode(CoreKind core) { return core == CoreKind::M3 ? 0x3BA00477 : 0x0BA01477; }
uint32_t ahb_ap_idr(CoreKind core) { return core == CoreKind::M3 ? 0x24770011 : 0x04770021; }
// CPUID: Cortex-M3 r1p1, Cortex-M0 r0p0.
uint32_t cpuid(CoreKind core) { return core == CoreKind::M3 ? 0x411FC231 : 0x410CC200; }

}  // namespace sim
