#include "algo_runner.h"

#include <gtest/gtest.h>

namespace flashtest {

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
constexpr uint32_t kRegSp = 13, kRegPc = 15, kRegXpsr = 16;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint64_t kSlice = 1000;  // instructions per advance()

}  // namespace

AlgoRunner::AlgoRunner(sim::Target& target, const AlgoImage& image, uint32_t base)
    : target_(target), image_(image), base_(base) {
  write32(kDhcsr, kDhcsrKey | kCDebugEn | kCHalt);
  for (int i = 0; i < 100 && !target_.halted(); ++i) target_.advance(1);
  EXPECT_TRUE(target_.halted()) << "core did not halt for the download";

  uint32_t pos = base;
  for (const char* name : {".text", ".rodata", ".data", ".got", ".bss"}) {
    const ImageSection* s = image.section(name);
    if (s == nullptr) continue;
    for (uint32_t off = 0; off < s->size; off += 4) {
      uint32_t word = s->bytes.empty() ? 0 : le32(s->bytes.data() + off);
      if (std::string(name) == ".got") word += base;
      write32(pos + off, word);
    }
    if (std::string(name) == ".got") write_core_reg(9, base + s->addr);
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
  write32(kDhcsr, kDhcsrKey | kCDebugEn);  // run
  const uint64_t max_instructions = uint64_t(timeout_ms) * target_.chip().clock_hz / 1000;
  for (uint64_t done = 0; done < max_instructions && !target_.halted(); done += kSlice)
    target_.advance(kSlice);
  if (!target_.halted()) {
    ADD_FAILURE() << function << " did not reach its breakpoint";
    write32(kDhcsr, kDhcsrKey | kCDebugEn | kCHalt);
    target_.advance(1);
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

void AlgoRunner::write_words(uint32_t addr, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) write32(addr + 4 * uint32_t(i), words[i]);
}

uint32_t AlgoRunner::read32(uint32_t addr) {
  uint32_t v = 0;
  EXPECT_TRUE(target_.mem_read(addr, 4, v)) << "bus fault reading 0x" << std::hex << addr;
  return v;
}

void AlgoRunner::write32(uint32_t addr, uint32_t value) {
  EXPECT_TRUE(target_.mem_write(addr, 4, value)) << "bus fault writing 0x" << std::hex << addr;
}

void AlgoRunner::wait_reg_ready() {
  for (int i = 0; i < 100; ++i) {
    if (read32(kDhcsr) & kSRegRdy) return;
    target_.advance(1);
  }
  ADD_FAILURE() << "DHCSR.S_REGRDY never set";
}

void AlgoRunner::write_core_reg(uint32_t reg, uint32_t value) {
  write32(kDcrdr, value);
  write32(kDcrsr, kDcrsrWrite | reg);
  wait_reg_ready();
}

uint32_t AlgoRunner::read_core_reg(uint32_t reg) {
  write32(kDcrsr, reg);
  wait_reg_ready();
  return read32(kDcrdr);
}

}  // namespace flashtest
