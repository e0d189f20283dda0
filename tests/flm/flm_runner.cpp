#include "flm_runner.h"

#include <gtest/gtest.h>

namespace flmtest {

namespace {

constexpr uint32_t kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8;
constexpr uint32_t kDhcsrKey = 0xA05F0000, kCDebugEn = 1, kCHalt = 2;
constexpr uint32_t kDcrsrWrite = 1u << 16;
constexpr uint32_t kRegR9 = 9, kRegSp = 13, kRegLr = 14, kRegPc = 15, kRegXpsr = 16;
constexpr uint32_t kBkptPair = 0xBE00BE00;
constexpr uint64_t kSlice = 10'000;

}  // namespace

std::string flm_path(const std::string& file) { return std::string(TARVEX_BIN_DIR) + "/" + file; }

FlmRunner::FlmRunner(sim::Target& target, const flashtest::AlgoImage& image, uint32_t base)
    : target_(target), image_(image), base_(base) {
  write32(kDhcsr, kDhcsrKey | kCDebugEn | kCHalt);
  target_.advance(1);
  EXPECT_TRUE(target_.halted()) << "core did not halt for the download";
  const flashtest::ImageSection* code = image.section("PrgCode");
  if (code == nullptr) {
    ADD_FAILURE() << "image has no PrgCode";
    return;
  }
  write_bytes(base, code->bytes);
  bkpt_ = (base + code->size + 3) & ~3u;
  write32(bkpt_, kBkptPair);
  buffer_ = bkpt_ + 8;
}

std::optional<uint32_t> FlmRunner::call(const std::string& function, uint32_t a0, uint32_t a1, uint32_t a2,
                                        uint64_t max_instructions) {
  const auto fn = image_.symbol(function);
  if (!fn) {
    ADD_FAILURE() << "image lacks " << function;
    return std::nullopt;
  }
  const sim::ChipModel& chip = target_.chip();
  const uint32_t regs[][2] = {{0, a0}, {1, a1}, {2, a2}, {kRegR9, 0},
                              {kRegSp, chip.ram_base + chip.ram_size}, {kRegLr, bkpt_ | 1u},
                              {kRegPc, base_ + (fn->value & ~1u)}, {kRegXpsr, 1u << 24}};
  for (const auto& r : regs) write_core_reg(r[0], r[1]);
  write32(kDhcsr, kDhcsrKey | kCDebugEn);
  for (uint64_t done = 0; done < max_instructions && !target_.halted(); done += kSlice) target_.advance(kSlice);
  if (!target_.halted()) {
    ADD_FAILURE() << function << " did not return within " << max_instructions << " instructions";
    write32(kDhcsr, kDhcsrKey | kCDebugEn | kCHalt);
    target_.advance(1);
    return std::nullopt;
  }
  const uint32_t pc = read_core_reg(kRegPc) & ~1u;
  if (pc != bkpt_) {
    ADD_FAILURE() << function << " halted at 0x" << std::hex << pc << ", not at its return BKPT";
    return std::nullopt;
  }
  return read_core_reg(0);
}

void FlmRunner::write_bytes(uint32_t addr, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    EXPECT_TRUE(target_.mem_write(addr + uint32_t(i), 1, bytes[i])) << std::hex << addr + i;
}

std::vector<uint8_t> FlmRunner::read_bytes(uint32_t addr, uint32_t length) {
  std::vector<uint8_t> out(length);
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t v = 0;
    EXPECT_TRUE(target_.mem_read(addr + i, 1, v)) << std::hex << addr + i;
    out[i] = uint8_t(v);
  }
  return out;
}

uint32_t FlmRunner::read32(uint32_t addr) {
  uint32_t v = 0;
  EXPECT_TRUE(target_.mem_read(addr, 4, v)) << "bus fault reading 0x" << std::hex << addr;
  return v;
}

void FlmRunner::write32(uint32_t addr, uint32_t value) {
  EXPECT_TRUE(target_.mem_write(addr, 4, value)) << "bus fault writing 0x" << std::hex << addr;
}

void FlmRunner::write_core_reg(uint32_t reg, uint32_t value) {
  write32(kDcrdr, value);
  write32(kDcrsr, kDcrsrWrite | reg);
}

uint32_t FlmRunner::read_core_reg(uint32_t reg) {
  write32(kDcrsr, reg);
  return read32(kDcrdr);
}

}  // namespace flmtest
