#include "sim_flash_target.h"

#include <stdexcept>

namespace fptest {
namespace {

constexpr uint32_t DHCSR = 0xE000EDF0, DCRSR = 0xE000EDF4, DCRDR = 0xE000EDF8;
constexpr uint32_t DBGKEY = 0xA05F0000, C_DEBUGEN = 1, C_HALT = 2, S_HALT = 1u << 17;
constexpr uint32_t REG_WRITE = 1u << 16, REG_XPSR = 16, XPSR_T = 1u << 24;
// Instructions the core runs per halt poll, and the modelled time of one poll.
constexpr uint64_t kSlice = 200;
constexpr uint64_t kPollUs = 1000;

SimFlashTarget* g_t = nullptr;

uint32_t rd32(uint32_t addr) {
  uint32_t v = 0;
  g_t->target().mem_read(addr, 4, v);
  return v;
}
void wr32(uint32_t addr, uint32_t v) { g_t->target().mem_write(addr, 4, v); }

// Low level.
uint32_t ll_readCoreReg(uint32_t sel) {
  wr32(DCRSR, sel);
  return rd32(DCRDR);
}
void core_reg_write(uint32_t sel, uint32_t value) {
  wr32(DCRDR, value);
  wr32(DCRSR, sel | REG_WRITE);
}
void ll_writeCoreReg(uint32_t sel, uint32_t value) {
  ++g_t->directWrites;
  core_reg_write(sel, value);
}
void ll_writeCoreRegQueued(uint32_t sel, uint32_t value) {
  ++g_t->queuedWrites;
  core_reg_write(sel, value);
}
void ll_halt() {
  wr32(DHCSR, DBGKEY | C_DEBUGEN | C_HALT);
  g_t->target().advance(1);
}
int ll_isHalted() {
  if (g_t->awayUs != 0) {  // the host reads the state, then is held up while the core runs on
    const bool halted = (rd32(DHCSR) & S_HALT) != 0;
    g_t->target().advance(g_t->awayInstructions);
    g_t->target().tick_time_us(g_t->awayUs);
    g_t->clock().advance_us(g_t->awayUs);
    return halted;
  }
  g_t->target().advance(kSlice);
  g_t->target().tick_time_us(kPollUs);
  g_t->clock().advance_us(kPollUs);
  return (rd32(DHCSR) & S_HALT) != 0;
}
void ll_run() { wr32(DHCSR, DBGKEY | C_DEBUGEN); }

constexpr debug_lowlevel make_lowlevel(const char* name, bool queued) {
  debug_lowlevel ll{};
  ll.name = name;
  ll.readCoreReg = ll_readCoreReg;
  ll.writeCoreReg = ll_writeCoreReg;
  ll.halt = ll_halt;
  ll.isHalted = ll_isHalted;
  ll.run = ll_run;
  if (queued) ll.writeCoreRegQueued = ll_writeCoreRegQueued;
  return ll;
}
const debug_lowlevel kQueued = make_lowlevel("test queued", true);
const debug_lowlevel kDirect = make_lowlevel("test direct", false);

// Uplevel.
void up_writeMemRaw(uint32_t addr, const uint8_t* data, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) g_t->target().mem_write(addr + i, 1, data[i]);
}
void up_readMemRaw(uint32_t addr, uint8_t* buffer, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t v = 0;
    g_t->target().mem_read(addr + i, 1, v);
    buffer[i] = uint8_t(v);
  }
}
uint32_t up_readReg(uint32_t index) { return ll_readCoreReg(index); }
void up_writeReg(uint32_t index, uint32_t value) {
  ++g_t->directWrites;
  core_reg_write(index, value);
}
uint32_t up_run() {
  ll_run();
  return 1;
}
void up_halt() { ll_halt(); }
uint32_t up_pollState() { return ll_isHalted() ? UPLEVEL_HALTED : UPLEVEL_RUNNING; }
const debug_lowlevel* up_lowlevel_queued() { return &kQueued; }
const debug_lowlevel* up_lowlevel_direct() { return &kDirect; }
const debug_lowlevel* up_lowlevel_none() { return nullptr; }

constexpr uplevel make_uplevel(up_getLowlevel_fn getLowlevel) {
  uplevel u{};
  u.writeMemRaw = up_writeMemRaw;
  u.readMemRaw = up_readMemRaw;
  u.readReg = up_readReg;
  u.writeReg = up_writeReg;
  u.run = up_run;
  u.halt = up_halt;
  u.pollState = up_pollState;
  u.getLowlevel = getLowlevel;
  return u;
}
const uplevel kUpQueued = make_uplevel(up_lowlevel_queued);
const uplevel kUpDirect = make_uplevel(up_lowlevel_direct);
const uplevel kUpOnly = make_uplevel(up_lowlevel_none);

}  // namespace

SimFlashTarget::SimFlashTarget(Access access, uint32_t ramSize, uint32_t clk) : access_(access) {
  if (g_t != nullptr) throw std::logic_error("one SimFlashTarget at a time");
  target_ = std::make_unique<sim::Target>(sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}});
  g_t = this;
  platform::set_clock(&clock_);
  ll_halt();
  for (int i = 0; i < 100 && !target_->halted(); ++i) target_->advance(1);
  core_reg_write(REG_XPSR, XPSR_T);

  debug_.arch = "Cortex-M3";
  debug_.jtag = &jtag_;
  debug_.swd = &swd_;
  debug_.systemResetClkFreq = clk;
  flash_ = {"Flash", 0x0, 0x18000, MEM_READ | MEM_EXECUTE};
  ram_ = {"SRAM", 0x20000000, ramSize, MEM_READ | MEM_WRITE | MEM_EXECUTE};
  device_.name = "LM3S6432";
  device_.debugSetting = &debug_;
  device_.flashCount = 1;
  device_.flashBlocks = &flash_;
  device_.ramCount = 1;
  device_.ramBlocks = &ram_;
}

SimFlashTarget::~SimFlashTarget() {
  platform::set_clock(nullptr);
  g_t = nullptr;
}

const uplevel* SimFlashTarget::up() const {
  switch (access_) {
    case Access::Queued: return &kUpQueued;
    case Access::Direct: return &kUpDirect;
    case Access::Uplevel: return &kUpOnly;
  }
  return nullptr;
}

std::vector<uint8_t> SimFlashTarget::read(uint32_t addr, uint32_t length) {
  std::vector<uint8_t> out(length);
  up_readMemRaw(addr, out.data(), length);
  return out;
}

void SimFlashTarget::write(uint32_t addr, const std::vector<uint8_t>& bytes) {
  up_writeMemRaw(addr, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

uint32_t SimFlashTarget::reg(uint32_t selector) { return ll_readCoreReg(selector); }

std::string test_algo_path() { return TEST_ALGO_DIR "/fp_test_algo.elf"; }
std::string test_algo_no_exec_path() { return TEST_ALGO_DIR "/fp_test_algo_no_exec.elf"; }
std::string lm3s_algo_path() { return std::string(TARVEX_BIN_DIR) + "/lm3s_96k_algo.elf"; }

}  // namespace fptest
