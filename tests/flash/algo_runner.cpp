#include "algo_runner.h"

#include <gtest/gtest.h>

namespace {

// ARMv7-M / ARMv6-M debug registers (Debug Control Block).
constexpr uint32_t kDhcsr = 0xE000EDF0;
constexpr uint32_t kDcrsr = 0xE000EDF4;
constexpr uint32_t kDcrdr = 0xE000EDF8;
constexpr uint32_t kDhcsrKey = 0xA05F0000;
constexpr uint32_t kCDebugEn = 1u << 0;
constexpr uint32_t kCHalt = 1u << 1;
constexpr uint32_t kSRegRdy = 1u << 16;
constexpr uint32_t kDcrsrWrite = 1u << 16;
constexpr uint32_t kRegR9 = 9, kRegSp = 13, kRegLr = 14, kRegPc = 15, kRegXpsr = 16;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kBkptPair = 0xBE00BE00;

}  // namespace

namespace flashtest {

TargetDebugger::TargetDebugger(sim::Target& target) : target_(target) {
  write32(kDhcsr, kDhcsrKey | kCDebugEn | kCHalt);
  for (int i = 0; i < 100 && !target_.halted(); ++i) target_.advance(1);
  EXPECT_TRUE(target_.halted()) << "core did not halt for the download";
}

void TargetDebugger::write_bytes(uint32_t addr, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    EXPECT_TRUE(target_.mem_write(addr + uint32_t(i), 1, bytes[i])) << std::hex << addr + i;
}

std::vector<uint8_t> TargetDebugger::read_bytes(uint32_t addr, uint32_t length) {
  std::vector<uint8_t> out(length);
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t v = 0;
    EXPECT_TRUE(target_.mem_read(addr + i, 1, v)) << std::hex << addr + i;
    out[i] = uint8_t(v);
  }
  return out;
}

void TargetDebugger::write_words(uint32_t addr, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) write32(addr + 4 * uint32_t(i), words[i]);
}

uint32_t TargetDebugger::read32(uint32_t addr) {
  uint32_t v = 0;
  EXPECT_TRUE(target_.mem_read(addr, 4, v)) << "bus fault reading 0x" << std::hex << addr;
  return v;
}

void TargetDebugger::write32(uint32_t addr, uint32_t value) {
  EXPECT_TRUE(target_.mem_write(addr, 4, value)) << "bus fault writing 0x" << std::hex << addr;
}

void TargetDebugger::wait_reg_ready() {
  for (int i = 0; i < 100; ++i) {
    if (read32(kDhcsr) & kSRegRdy) return;
    target_.advance(1);
  }
  ADD_FAILURE() << "DHCSR.S_REGRDY never set";
}

void TargetDebugger::write_core_reg(uint32_t reg, uint32_t value) {
  write32(kDcrdr, value);
  write32(kDcrsr, kDcrsrWrite | reg);
  wait_reg_ready();
}

uint32_t TargetDebugger::read_core_reg(uint32_t reg) {
  write32(kDcrsr, reg);
  wait_reg_ready();
  return read32(kDcrdr);
}

bool TargetDebugger::run_until_halted(uint64_t max_instructions, uint64_t slice) {
  write32(kDhcsr, kDhcsrKey | kCDebugEn);  // run
  for (uint64_t done = 0; done < max_instructions && !target_.halted(); done += slice) target_.advance(slice);
  if (target_.halted()) return true;
  write32(kDhcsr, kDhcsrKey | kCDebugEn | kCHalt);
  target_.advance(1);
  return false;
}

AlgoRunner::AlgoRunner(sim::Target& target, const AlgoImage& image, uint32_t base)
    : TargetDebugger(target), image_(image), base_(base) {
  uint32_t pos = base;
  for (const char* name : {".text", ".rodata", ".data", ".got", ".bss"}) {
    const ImageSection* s = image.section(name);
    if (s == nullptr) continue;
    for (uint32_t off = 0; off < s->size; off += 4) {
      uint32_t word = s->bytes.empty() ? 0 : le32(s->bytes.data() + off);
      if (std::string(name) == ".got") word += base;
      write32(pos + off, word);
    }
    if (std::string(name) == ".got") write_core_reg(kRegR9, base + s->addr);
    pos += s->size;
  }
  buffer_ = (pos & ~3u) + 8;
  stack_top_ = target.chip().ram_base + target.chip().ram_size - 4;
}

std::optional<uint32_t> AlgoRunner::call(const std::string& function, uint32_t a1, uint32_t a2,
                                         uint32_t a3, uint32_t timeout_ms) {
  const auto fn = image_.symbol(function);
  const auto exec = image_.symbol("ExecFunction");
  const auto brk = image_.symbol("BreakHere");
  if (!fn || !exec || !brk) {
    ADD_FAILURE() << "image lacks " << function << ", ExecFunction or BreakHere";
    return std::nullopt;
  }
  const uint32_t regs[][2] = {{0, base_ + fn->value}, {1, a1}, {2, a2}, {3, a3},
                              {kRegPc, base_ + (exec->value & ~1u)}, {kRegSp, stack_top_},
                              {kRegXpsr, kXpsrThumb}};
  for (const auto& r : regs) write_core_reg(r[0], r[1]);
  const uint64_t max_instructions = uint64_t(timeout_ms) * target_.chip().clock_hz / 1000;
  if (!run_until_halted(max_instructions, 1000)) {
    ADD_FAILURE() << function << " did not reach its breakpoint";
    return std::nullopt;
  }
  const uint32_t pc = read_core_reg(kRegPc);
  const uint32_t brk_lo = base_ + (brk->value & ~1u);
  if (pc < brk_lo || pc >= brk_lo + brk->size) {
    ADD_FAILURE() << function << " halted at 0x" << std::hex << pc << ", outside BreakHere";
    return std::nullopt;
  }
  return read_core_reg(0);
}

}  // namespace flashtest

namespace flmtest {

std::string flm_path(const std::string& file) { return std::string(TARVEX_BIN_DIR) + "/" + file; }

FlmRunner::FlmRunner(sim::Target& target, const flashtest::AlgoImage& image, uint32_t base)
    : TargetDebugger(target), image_(image), base_(base) {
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
                              {kRegPc, base_ + (fn->value & ~1u)}, {kRegXpsr, kXpsrThumb}};
  for (const auto& r : regs) write_core_reg(r[0], r[1]);
  if (!run_until_halted(max_instructions, 10'000)) {
    ADD_FAILURE() << function << " did not return within " << max_instructions << " instructions";
    return std::nullopt;
  }
  const uint32_t pc = read_core_reg(kRegPc) & ~1u;
  if (pc != bkpt_) {
    ADD_FAILURE() << function << " halted at 0x" << std::hex << pc << ", not at its return BKPT";
    return std::nullopt;
  }
  return read_core_reg(0);
}

}  // namespace flmtest
