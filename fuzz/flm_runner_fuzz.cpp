// The Keil driver's FLM runner on any file: the device description, and the
// loader placing the algorithm in the RAM of a target that only records what it
// is sent. Every write lands inside the RAM block; the page buffer stays below
// the stack.
#include <cstring>

#include "agdi/flm_runner.h"
#include "fuzz_support.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"

namespace {

constexpr uint32_t kRamBase = 0x20000000, kRamSize = 0x8000;
uint32_t g_regs[32];

void writeMemRaw(uint32_t addr, const uint8_t*, uint32_t len) {
  FUZZ_CHECK(addr >= kRamBase && uint64_t{addr} + len <= uint64_t{kRamBase} + kRamSize);
}
void readMemRaw(uint32_t, uint8_t* buffer, uint32_t len) { std::memset(buffer, 0xFF, len); }
uint32_t readCoreReg(uint32_t sel) { return g_regs[sel & 31]; }
void writeCoreReg(uint32_t sel, uint32_t value) { g_regs[sel & 31] = value; }

uplevel make_uplevel() {
  uplevel up{};
  up.writeMemRaw = writeMemRaw;
  up.readMemRaw = readMemRaw;
  return up;
}
debug_lowlevel make_lowlevel() {
  debug_lowlevel ll{};
  ll.name = "recorder";
  ll.readCoreReg = readCoreReg;
  ll.writeCoreReg = writeCoreReg;
  return ll;
}
const uplevel kUplevel = make_uplevel();
const debug_lowlevel kLowlevel = make_lowlevel();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  errors_reset();
  flm_runner_reset();
  const std::string path = fuzz::write_file("algo.flm", data, size);

  FlashDevice dscr;
  flm_readDescriptor(path.c_str(), &dscr);

  mem_block ram{"SRAM", kRamBase, kRamSize, MEM_READ | MEM_WRITE};
  device_info dev{};
  dev.ramCount = 1;
  dev.ramBlocks = &ram;
  flm_context& ctx = flm_runner();
  ctx.up = &kUplevel;
  ctx.lowlevel = &kLowlevel;
  ctx.device = &dev;
  ctx.flmPath = path;
  if (flm_load()) {
    FUZZ_CHECK(ctx.bufferAddr >= kRamBase && uint64_t{ctx.bufferAddr} + ctx.flashDevice.szPage <= ctx.stackTop);
    FUZZ_CHECK(ctx.stackTop < kRamBase + kRamSize);
    uint32_t start = 0, sz = 0;
    for (uint32_t n = 0; n < FLM_SECTOR_MAX * 2 && flm_sector(n, &start, &sz); ++n) FUZZ_CHECK(sz != 0);
  }
  flm_runner_reset();
  return 0;
}
