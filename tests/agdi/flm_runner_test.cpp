// The FLM runner over a fake target: where it loads an algorithm, which
// functions it calls with what, and how it judges their answers.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <map>
#include <vector>

#include "agdi/agdi_state.h"
#include "agdi/flm_runner.h"
#include "agdi/settings.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/fileio/elf_reader.h"
#include "platform/clock.h"
#include "unit_fixture.h"

namespace agdi_test {
namespace {

constexpr uint32_t kBase = 0x20000000;

struct Call {
  uint32_t fn, r1, r2, r3;
};

struct FakeTarget {
  uint32_t regs[21] = {};
  std::map<uint32_t, uint8_t> mem;
  std::vector<Call> calls;
  std::function<uint32_t(const Call&)> answer;  // R0 after a run; 0 when unset
  bool halts = true;
  int halted = 0;
  int runningPolls = 0;  // polls that still find the core running, each followed by awayUs of the host's time
  uint64_t awayUs = 0;
} g;

debug_lowlevel fake_lowlevel() {
  debug_lowlevel ll{};
  ll.name = "fake";
  ll.writeCoreReg = [](uint32_t sel, uint32_t v) { g.regs[sel] = v; };
  ll.readCoreReg = [](uint32_t sel) { return g.regs[sel]; };
  ll.run = [] {
    const Call c{g.regs[0], g.regs[1], g.regs[2], g.regs[3]};
    g.calls.push_back(c);
    g.regs[0] = g.answer ? g.answer(c) : 0;
  };
  ll.isHalted = [] {
    if (g.runningPolls > 0) {
      --g.runningPolls;
      platform::clock().sleep_us(g.awayUs);
      return 0;
    }
    return g.halts ? 1 : 0;
  };
  ll.halt = [] { ++g.halted; };
  return ll;
}

uplevel fake_uplevel() {
  uplevel up{};
  up.writeMemRaw = [](uint32_t a, const uint8_t* d, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) g.mem[a + i] = d[i];
  };
  up.readMemRaw = [](uint32_t a, uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) b[i] = g.mem.count(a + i) ? g.mem[a + i] : 0xFF;
  };
  return up;
}

const debug_lowlevel kLowlevel = fake_lowlevel();
const uplevel kUplevel = fake_uplevel();

class FlmRunnerTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    g = FakeTarget{};
    ASSERT_EQ(device_load("LM3S1435"), 1);
  }
  void TearDown() override {
    platform::set_clock(nullptr);
    DriverTest::TearDown();
  }
  void load(const char* name) {
    flm_context& r = flm_runner();
    r.up = &kUplevel;
    r.lowlevel = &kLowlevel;
    r.device = device_get();
    r.flmPath = std::string(AGDI_TARGET_DIR) + "/" + name;
    ASSERT_EQ(flm_load(), 1) << last_error;
    g.calls.clear();
  }
  uint32_t fn(int id) {
    for (const flm_function& f : flm_runner().functions)
      if (f.id == id) return f.addr;
    return 0;
  }
  std::vector<uint32_t> argsOf(int id) {
    std::vector<uint32_t> out;
    for (const Call& c : g.calls)
      if (c.fn == fn(id)) out.push_back(c.r1);
    return out;
  }
};

TEST_F(FlmRunnerTest, LoadPlacesStubCodeDataAndStack) {
  load("LM3S_TEST.FLM");
  ElfReader elf;
  ASSERT_TRUE(elf.loadFile((std::string(AGDI_TARGET_DIR) + "/LM3S_TEST.FLM").c_str()));
  std::vector<uint8_t> code, data;
  Elf32_Shdr ch{}, dh{};
  ASSERT_TRUE(elf.readSection("PrgCode", code, &ch));
  ASSERT_TRUE(elf.readSection("PrgData", data, &dh));
  EXPECT_EQ(g.mem[kBase], 0x00);
  EXPECT_EQ(g.mem[kBase + 1], 0xBE);
  EXPECT_EQ(g.mem[kBase + 4], 0x10);
  EXPECT_EQ(g.mem[kBase + 5], 0xB5);
  for (size_t i = 0; i < code.size(); ++i) ASSERT_EQ(g.mem[kBase + 32 + i], code[i]) << i;
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(g.mem[kBase + 32 + code.size() + i], data[i]) << i;
  EXPECT_EQ(g.regs[9], kBase + 32 + dh.sh_addr);
  EXPECT_EQ(g.regs[13], kBase + 0x8000 - 4);
  EXPECT_EQ(flm_runner().bufferAddr, ((kBase + 32 + code.size() + data.size()) & ~3u) + 8);
  Elf32_Sym s{};
  ASSERT_TRUE(elf.findSymbol("ProgramPage", &s));
  EXPECT_EQ(fn(FLM_PROGRAMPAGE), s.st_value + kBase + 32);
  EXPECT_EQ(fn(FLM_STUB), kBase + 4);
  EXPECT_EQ(flm_runner().flashDevice.szDev, 0x18000u);
}

TEST_F(FlmRunnerTest, EraseRangePicksTheSectorsItTouches) {
  load("LM3S_TEST.FLM");
  // Two sector sizes: 1 KB up to 0x8000, then 4 KB.
  FlashDevice& d = flm_runner().flashDevice;
  d.sectors[0] = {0x400, 0};
  d.sectors[1] = {0x1000, 0x8000};
  d.sectors[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  struct kase {
    uint32_t addr, len;
    std::vector<uint32_t> sectors;
  };
  const kase cases[] = {
      {0x400, 0x400, {0x400}},             // on a boundary: not the one before
      {0x7F00, 0x200, {0x7C00, 0x8000}},   // across the size change
      {0x8800, 1, {0x8000}},
      {0x18000, 0x10, {}},                 // at the device's end
      {0x0, 0, {}},
  };
  for (const kase& k : cases) {
    g.calls.clear();
    EXPECT_EQ(flm_eraseRange(k.addr, k.len, nullptr), 1);
    EXPECT_EQ(argsOf(FLM_ERASESECTOR), k.sectors) << std::hex << k.addr;
    EXPECT_EQ(argsOf(FLM_INIT).size(), 1u);
    EXPECT_EQ(g.calls.back().fn, fn(FLM_UNINIT));
  }
}

TEST_F(FlmRunnerTest, ChipEraseWithoutEraseChipGoesSectorBySector) {
  load("LM3S_PLAIN.flm");
  EXPECT_EQ(fn(FLM_ERASECHIP), FLM_ABSENT);
  EXPECT_EQ(flm_eraseChip(nullptr), 1);
  const std::vector<uint32_t> sectors = argsOf(FLM_ERASESECTOR);
  ASSERT_EQ(sectors.size(), 96u);
  for (uint32_t i = 0; i < 96; ++i) EXPECT_EQ(sectors[i], i * 0x400);
  // Init has the device address, the device's clock and the erase code.
  EXPECT_EQ(g.calls.front().fn, fn(FLM_INIT));
  EXPECT_EQ(g.calls.front().r2, 50000000u);
  EXPECT_EQ(g.calls.front().r3, uint32_t(FLM_FNC_ERASE));
}

TEST_F(FlmRunnerTest, ProgramFromMidPageKeepsTheLeadingBytes) {
  load("LM3S_TEST.FLM");
  for (uint32_t i = 0; i < 0x10; ++i) g.mem[0x1000 + i] = static_cast<uint8_t>(0xA0 + i);
  std::vector<std::vector<uint8_t>> buffers;
  g.answer = [&](const Call& c) {
    if (c.fn == fn(FLM_PROGRAMPAGE)) {
      std::vector<uint8_t> b(c.r2);
      for (uint32_t i = 0; i < c.r2; ++i) b[i] = g.mem[c.r3 + i];
      buffers.push_back(b);
    }
    return 0u;
  };
  std::vector<uint8_t> data(0x500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(flm_program(0x1010, data.data(), static_cast<uint32_t>(data.size()), nullptr), 1);
  std::vector<Call> pages;
  for (const Call& c : g.calls)
    if (c.fn == fn(FLM_PROGRAMPAGE)) pages.push_back(c);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].r1, 0x1000u);
  EXPECT_EQ(pages[0].r2, 0x400u);
  EXPECT_EQ(pages[1].r1, 0x1400u);
  EXPECT_EQ(pages[1].r2, 0x110u);
  EXPECT_EQ(buffers[0][0], 0xA0);
  EXPECT_EQ(buffers[0][0xF], 0xAF);
  EXPECT_EQ(buffers[0][0x10], 0x00);
}

TEST_F(FlmRunnerTest, VerifyJudgesTheAnswerOrTheReadBack) {
  load("LM3S_TEST.FLM");
  const std::vector<uint8_t> data(0x400, 0x5A);
  g.answer = [&](const Call& c) { return c.fn == fn(FLM_VERIFY) ? c.r1 + c.r2 : 0u; };
  EXPECT_EQ(flm_verify(0x400, data.data(), 0x400, nullptr), 1);
  // Any other answer fails with 49, over an error already pending.
  error_raise(ERR_DEVICE_NOT_FOUND);
  g.answer = [](const Call&) { return 0u; };
  EXPECT_EQ(flm_verify(0x400, data.data(), 0x400, nullptr), 0);
  EXPECT_EQ(last_error, ERR_VERIFY);

  // Without Verify the flash is read back; bytes 28-31 count only away from 0.
  errors_reset();
  load("LM3S_PLAIN.flm");
  for (uint32_t i = 0; i < 0x800; ++i) g.mem[i] = 0x5A;
  g.mem[29] = 0x00;
  EXPECT_EQ(flm_verify(0, data.data(), 0x400, nullptr), 1);
  g.mem[0x400 + 29] = 0x00;
  EXPECT_EQ(flm_verify(0x400, data.data(), 0x400, nullptr), 0);
  EXPECT_EQ(last_error, ERR_VERIFY);
}

TEST_F(FlmRunnerTest, FailuresOfTheFunctions) {
  load("LM3S_PLAIN.flm");
  EXPECT_EQ(flm_call(FLM_ERASECHIP, 0, 0, 0), 0);
  EXPECT_EQ(last_error, ERR_DRIVER_FUNCTION_MISSING);
  errors_reset();
  g.answer = [](const Call&) { return 1u; };
  EXPECT_EQ(flm_call(FLM_INIT, 0, 0, 0), 0);
  EXPECT_EQ(last_error, ERR_DRIVER_FUNCTION_FAILED);
  // A function that never halts times out after 5 s and is stopped.
  errors_reset();
  platform::ManualClock clock;
  platform::set_clock(&clock);
  g.halts = false;
  EXPECT_EQ(flm_call(FLM_INIT, 0, 0, 0), 0);
  EXPECT_EQ(last_error, ERR_DRIVER_FUNCTION_TIMEOUT);
  EXPECT_EQ(g.halted, 1);
  // A host held up past the time-out right after a poll that found the core
  // running: the function that ended meanwhile is its result.
  errors_reset();
  g.answer = nullptr;
  g.halts = true;
  g.halted = 0;
  g.runningPolls = 1;
  g.awayUs = 60'000'000;
  EXPECT_EQ(flm_call(FLM_INIT, 0, 0, 0), 1) << last_error;
  EXPECT_EQ(g.halted, 0);
}

// A copy of an FLM file with the section `name` cut to `size` bytes.
std::string with_section_size(const std::string& from, const std::string& to, const char* name, uint32_t size) {
  std::ifstream in(from, std::ios::binary);
  std::vector<char> b{std::istreambuf_iterator<char>(in), {}};
  Elf32_Ehdr h;
  std::memcpy(&h, b.data(), sizeof h);
  Elf32_Shdr names;
  std::memcpy(&names, &b[h.e_shoff + size_t{h.e_shstrndx} * h.e_shentsize], sizeof names);
  bool patched = false;
  for (size_t i = 0; i < h.e_shnum; ++i) {
    const size_t at = h.e_shoff + i * h.e_shentsize;
    Elf32_Shdr sh;
    std::memcpy(&sh, &b[at], sizeof sh);
    if (std::strcmp(&b[names.sh_offset + sh.sh_name], name) != 0) continue;
    sh.sh_size = size;
    std::memcpy(&b[at], &sh, sizeof sh);
    patched = true;
  }
  EXPECT_TRUE(patched) << name;
  std::ofstream(to, std::ios::binary).write(b.data(), std::streamsize(b.size()));
  return to;
}

// An empty DevDscr is an empty descriptor: nothing is copied from it, and an
// algorithm without geometry is not loaded.
TEST_F(FlmRunnerTest, EmptyDescriptorSection) {
  const std::string path =
      with_section_size(std::string(AGDI_TARGET_DIR) + "/LM3S_TEST.FLM", dir_ + "/empty.FLM", "DevDscr", 0);
  FlashDevice d;
  std::memset(&d, 0xA5, sizeof d);
  ASSERT_EQ(flm_readDescriptor(path.c_str(), &d), 1);
  const std::vector<uint8_t> zeros(sizeof d, 0);
  EXPECT_EQ(std::memcmp(&d, zeros.data(), sizeof d), 0);
  flm_context& r = flm_runner();
  r.up = &kUplevel;
  r.lowlevel = &kLowlevel;
  r.device = device_get();
  r.flmPath = path;
  EXPECT_EQ(flm_load(), 0);
  EXPECT_EQ(last_error, ERR_DRIVER_PARSE);
}

TEST_F(FlmRunnerTest, DescriptorErrors) {
  FlashDevice d;
  EXPECT_EQ(flm_readDescriptor((dir_ + "/none.FLM").c_str(), &d), 0);
  EXPECT_EQ(last_error, ERR_DRIVER_OPEN);
  errors_reset();
  // An ELF that holds no algorithm is refused.
  flm_context& r = flm_runner();
  r.up = &kUplevel;
  r.lowlevel = &kLowlevel;
  r.device = device_get();
  r.flmPath = std::string(AGDI_TARGET_DIR) + "/blinky.elf";
  EXPECT_EQ(flm_load(), 0);
  EXPECT_EQ(last_error, ERR_DRIVER_PARSE);
}

}  // namespace
}  // namespace agdi_test
