// The real plug-in file against the zusim daemon: the HID transport's
// simulator backend end to end.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lowlevel/devdb/device.h"
#include "lowlevel/bridges/plugin_flash_port.h"
#include "lowlevel/uplevel/uplevel.h"
#include "sim_client.h"

#include <memory>
#include <sstream>
#include <thread>

namespace {

struct MarlinPlugin {
  MarlinPlugin() {
    lib = dlopen((std::string(TARVEX_BIN_DIR) + "/IMarlin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    auto getUp = reinterpret_cast<plugin_getUplevel_fn>(dlsym(lib, PLUGIN_EXPORT_GET_UPLEVEL));
    auto getFp = reinterpret_cast<plugin_getFlashPort_fn>(dlsym(lib, PLUGIN_EXPORT_GET_FLASH_PORT));
    if (getUp != nullptr) up = getUp();
    if (getFp != nullptr) fp = getFp();
  }
  ~MarlinPlugin() {
    if (lib != nullptr) dlclose(lib);
  }
  void* lib = nullptr;
  uplevel* up = nullptr;
  plugin_flash_port* fp = nullptr;
};

}  // namespace

TEST(MarlinZusim, PluginExportsItsTables) {
  MarlinPlugin p;
  ASSERT_NE(p.lib, nullptr) << dlerror();
  ASSERT_NE(p.up, nullptr);
  ASSERT_NE(p.fp, nullptr);
  EXPECT_NE(dlsym(p.lib, PLUGIN_EXPORT_GET_VERSION), nullptr);
  EXPECT_NE(dlsym(p.lib, PLUGIN_EXPORT_GET_DLL_DESCRIPTION), nullptr);
  EXPECT_EQ(dlsym(p.lib, "marlin_adapter_object"), nullptr);  // nothing else leaves the plug-in
}

TEST(MarlinZusim, ConnectWithoutTheAdapterFails) {
  simtest::ZusimProcess zusim;
  ASSERT_TRUE(zusim.start({}));
  setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
  MarlinPlugin p;
  ASSERT_NE(p.up, nullptr);
  mem_block ram{"IRAM", 0x20000000, 0x4000, MEM_READ | MEM_WRITE};
  device_info device{};
  device.name = "VC7128";
  device.ramCount = 1;
  device.ramBlocks = &ram;
  adapter_setting setting{};
  ASSERT_EQ(p.up->init(&device, &setting), 1);
  EXPECT_EQ(p.up->connect(), 0);
  EXPECT_EQ(p.fp->init(TARVEX_BIN_DIR), 0);
  p.up->disconnect(0);
  unsetenv("TARVEX_SIM");
}

namespace {

// A debug session on a simulated VC7xx chip through the real plug-in file.
class MarlinSession : public ::testing::Test {
 protected:
  void SetUp() override {
    flash_file = simtest::test_dir() + "/flash.bin";
    ASSERT_TRUE(zusim.start({"--chip", "VC7128", "--flash-file", flash_file})) << zusim.output();
    setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
    plugin = std::make_unique<MarlinPlugin>();
    up = plugin->up;
    fp = plugin->fp;
    ASSERT_NE(up, nullptr);
    device.name = "VC7128";
    device.ramCount = 1;
    device.ramBlocks = &ram;
    ASSERT_EQ(up->init(&device, &setting), 1);
    ASSERT_EQ(up->connect(), 1);
  }
  void TearDown() override {
    if (up != nullptr) up->disconnect(0);
    plugin.reset();
    unsetenv("TARVEX_SIM");
  }
  // Polls the core's state until it halts, at most 5 s.
  bool WaitHalted() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (up->pollState() == UPLEVEL_HALTED) return true;
    }
    return false;
  }
  std::vector<uint8_t> ReadFlash(uint32_t addr, uint32_t n) {
    std::vector<uint8_t> out(n, 0);
    EXPECT_EQ(fp->read(addr, n, out.data()), 1);
    return out;
  }

  // The chip's flash as it really is (breakpoint opcodes included): the
  // simulator writes every change through to its flash file.
  uint16_t RawHalf(uint32_t addr) {
    std::ifstream in(flash_file, std::ios::binary);
    uint8_t b[2] = {};
    in.seekg(addr);
    in.read(reinterpret_cast<char*>(b), 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  // The value of the breakpoint comparator that matches `addr`, 0 when none does.
  uint32_t Comparator(uint32_t addr) {
    uint32_t comp[4] = {};
    up->readMem(0xE0002008, reinterpret_cast<uint8_t*>(comp), sizeof comp);
    for (uint32_t c : comp)
      if ((c & 1) && (c & 0x1FFFFFFC) == (addr & ~3u) && (c >> 30) & ((addr & 2) ? 2 : 1)) return c;
    return 0;
  }
  // Erases the page at 0x200 and programs `code` at its start.
  void LoadCode(const std::vector<uint8_t>& code) {
    ASSERT_EQ(fp->init(TARVEX_BIN_DIR), 1);
    ASSERT_EQ(fp->eraseSector(0x200), 1);
    std::vector<uint8_t> page(512, 0xFF);
    std::copy(code.begin(), code.end(), page.begin());
    ASSERT_EQ(fp->program(0x200, 512, page.data()), 1);
    up->writeReg(16, 0x01000000);
    up->writeReg(15, 0x200);
  }

  simtest::ZusimProcess zusim;
  std::string flash_file;
  std::unique_ptr<MarlinPlugin> plugin;
  uplevel* up = nullptr;
  plugin_flash_port* fp = nullptr;
  mem_block ram{"IRAM", 0x20000000, 0x4000, MEM_READ | MEM_WRITE};
  device_info device{};
  adapter_setting setting{};
};

// movs r0,#1; adds r0,#1; adds r0,#1; adds r0,#1; b .
const std::vector<uint8_t> kLoop = {0x01, 0x20, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30, 0xFE, 0xE7};
// At 0x200: movs r0,#0; then from 0x202 five times adds r0,#1 and a branch back to 0x202.
const std::vector<uint8_t> kCounter = {0x00, 0x20, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30,
                                       0x01, 0x30, 0x01, 0x30, 0xF9, 0xE7};
constexpr uint16_t kAddsR0 = 0x3001, kBkpt = 0xBE18;

}  // namespace

TEST_F(MarlinSession, FlashIsErasedProgrammedAndReadThroughTheAlgorithm) {
  ASSERT_EQ(fp->init(TARVEX_BIN_DIR), 1);
  ASSERT_EQ(fp->eraseSector(0x400), 1);
  EXPECT_EQ(ReadFlash(0x400, 512), std::vector<uint8_t>(512, 0xFF));
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(fp->program(0x400, 512, data.data()), 1);
  EXPECT_EQ(ReadFlash(0x400, 512), data);
  std::vector<uint8_t> raw(512);
  up->readMemRaw(0x400, raw.data(), 512);  // the adapter's own flash read agrees
  EXPECT_EQ(raw, data);
  ASSERT_EQ(fp->eraseChip(), 1);
  EXPECT_EQ(ReadFlash(0x400, 16), std::vector<uint8_t>(16, 0xFF));
}

// The algorithm works in whole words: reads and programs that start or end
// inside a word give and leave exactly the bytes asked for.
TEST_F(MarlinSession, ReadsAndProgramsInsideAWordTouchOnlyTheirBytes) {
  ASSERT_EQ(fp->init(TARVEX_BIN_DIR), 1);
  ASSERT_EQ(fp->eraseSector(0x400), 1);
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(fp->program(0x400, 512, data.data()), 1);
  // The runner's RAM buffer holds other bytes from an earlier read of erased flash.
  ASSERT_EQ(fp->eraseSector(0x800), 1);
  EXPECT_EQ(ReadFlash(0x800, 512), std::vector<uint8_t>(512, 0xFF));
  EXPECT_EQ(ReadFlash(0x400, 277), std::vector<uint8_t>(data.begin(), data.begin() + 277));
  EXPECT_EQ(ReadFlash(0x401, 8), std::vector<uint8_t>(data.begin() + 1, data.begin() + 9));
  EXPECT_EQ(ReadFlash(0x403, 1), std::vector<uint8_t>(data.begin() + 3, data.begin() + 4));
  // An odd-length program: its last bytes reach the flash, the rest of the word stays erased.
  const std::vector<uint8_t> odd = {0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(fp->program(0x800, uint32_t(odd.size()), odd.data()), 1);
  std::vector<uint8_t> expect(odd);
  expect.resize(12, 0xFF);
  EXPECT_EQ(ReadFlash(0x800, 12), expect);
  std::ifstream in(flash_file, std::ios::binary);
  std::vector<uint8_t> file(0x80C);
  in.read(reinterpret_cast<char*>(file.data()), long(file.size()));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 0x400, file.begin() + 0x600), data);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 0x800, file.end()), expect);
}

TEST_F(MarlinSession, RamBreakpointStopsTheCoreAndStaysHidden) {
  up->writeMemRaw(0x20000100, kLoop.data(), static_cast<uint32_t>(kLoop.size()));
  up->writeReg(16, 0x01000000);
  up->writeReg(15, 0x20000100);
  ASSERT_EQ(up->setBreakpoint(0x20000104), 1);
  EXPECT_EQ(up->queryBreakpoint(0x20000104), BP_INSERTED);
  EXPECT_EQ(up->run(), 1u);
  ASSERT_TRUE(WaitHalted());
  EXPECT_EQ(up->readReg(15), 0x20000104u);
  EXPECT_EQ(up->readReg(0), 2u);
  uint8_t code[2] = {};
  up->readMem(0x20000104, code, 2);
  EXPECT_EQ(code[0], 0x01);
  EXPECT_EQ(code[1], 0x30);
  // Step off the breakpoint, then clear it and run on into the loop.
  up->step();
  ASSERT_TRUE(WaitHalted());
  EXPECT_EQ(up->readReg(15), 0x20000106u);
  up->clearBreakpoint(0x20000104);
  EXPECT_EQ(up->run(), 1u);
  up->halt();
  EXPECT_EQ(up->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(up->readReg(0), 4u);
}

// The plug-in leaves the step off a breakpoint to its caller: a run at the
// breakpoint stays there; a step moves one instruction, and the run after it
// goes once round the loop (five adds) and stops at the breakpoint again, ten
// times: a comparator in flash and a BKPT in RAM.
TEST_F(MarlinSession, TenRunsFromABreakpointAfterAStepStopThereTenTimes) {
  LoadCode(kCounter);
  up->writeMemRaw(0x20000100, kCounter.data(), static_cast<uint32_t>(kCounter.size()));
  for (uint32_t at : {0x206u, 0x20000106u}) {
    SCOPED_TRACE(at);
    up->writeReg(15, at - 6);
    ASSERT_EQ(up->setBreakpoint(at), 1);
    up->runUntilHalted();
    ASSERT_EQ(up->readReg(15), at);
    ASSERT_EQ(up->readReg(0), 2u);
    up->runUntilHalted();
    EXPECT_EQ(up->readReg(15), at) << "no run with a breakpoint at the PC";
    EXPECT_EQ(up->readReg(0), 2u);
    for (uint32_t round = 1; round <= 10; ++round) {
      up->step();
      ASSERT_TRUE(WaitHalted());
      EXPECT_EQ(up->readReg(15), at + 2) << "round " << round;
      EXPECT_EQ(up->readReg(0), 5 * round - 2) << "round " << round;
      up->runUntilHalted();
      EXPECT_EQ(up->readReg(15), at) << "round " << round;
      EXPECT_EQ(up->readReg(0), 5 * round + 2) << "round " << round;
    }
    up->clearBreakpoint(at);
  }
}

TEST_F(MarlinSession, FlashBreakpointsArePatchedInAndTakenOutAtDisconnect) {
  ASSERT_EQ(fp->init(TARVEX_BIN_DIR), 1);
  ASSERT_EQ(fp->eraseSector(0x200), 1);
  std::vector<uint8_t> page(512, 0xFF);
  std::copy(kLoop.begin(), kLoop.end(), page.begin());
  ASSERT_EQ(fp->program(0x200, 512, page.data()), 1);
  // More breakpoints than comparators: the one asked for least recently goes into flash.
  for (uint32_t a : {0x240u, 0x280u, 0x2C0u, 0x300u}) ASSERT_EQ(up->setBreakpoint(a), 1);
  for (uint32_t a : {0x240u, 0x240u, 0x280u, 0x280u, 0x2C0u, 0x2C0u, 0x300u, 0x300u}) up->setBreakpoint(a);
  ASSERT_EQ(up->setBreakpoint(0x208), 1);
  up->writeReg(16, 0x01000000);
  up->writeReg(15, 0x200);
  EXPECT_EQ(up->run(), 1u);
  ASSERT_TRUE(WaitHalted());
  EXPECT_EQ(up->readReg(15), 0x208u);
  std::vector<uint8_t> seen(512);
  up->readMem(0x200, seen.data(), 512);
  EXPECT_EQ(seen, page) << "breakpoints in flash are invisible to the debugger";
  up->disconnect(1);
  up = nullptr;
  // Reconnect and read the flash raw: every breakpoint is out of it.
  plugin = std::make_unique<MarlinPlugin>();
  uplevel* again = plugin->up;
  ASSERT_EQ(again->init(&device, &setting), 1);
  ASSERT_EQ(again->connect(), 1);
  std::vector<uint8_t> raw(512);
  again->readMemRaw(0x200, raw.data(), 512);
  EXPECT_EQ(raw, page);
  again->disconnect(0);
}

TEST_F(MarlinSession, ComparatorBreakpointInFlashStopsTheCore) {
  LoadCode(kCounter);
  ASSERT_EQ(up->setBreakpoint(0x206), 1);
  EXPECT_EQ(up->run(), 1u);
  ASSERT_TRUE(WaitHalted()) << "the comparator never stopped the core";
  EXPECT_EQ(up->readReg(15), 0x206u);
  EXPECT_EQ(up->readReg(0), 2u);
  EXPECT_EQ(RawHalf(0x206), kAddsR0) << "a comparator, not a patched flash page";
  EXPECT_EQ(Comparator(0x206), 0x80000205u);
  // Off the breakpoint, runToAddress stops at its own comparator once round the loop.
  up->clearBreakpoint(0x206);
  up->step();
  ASSERT_TRUE(WaitHalted());
  EXPECT_EQ(up->runToAddress(0x204), 1);
  EXPECT_EQ(up->readReg(15), 0x204u);
  EXPECT_EQ(up->readReg(0), 6u);
}

TEST_F(MarlinSession, FlashBreakpointStopsAndAfterAStepTakesAComparator) {
  LoadCode(kCounter);
  // Five requests outside the loop, then the sixth inside it: with four
  // comparators, the requests used longest ago and at the longest intervals
  // (the last one among them) go into flash.
  for (uint32_t a : {0x300u, 0x340u, 0x380u, 0x3C0u, 0x400u, 0x208u}) ASSERT_EQ(up->setBreakpoint(a), 1);
  EXPECT_EQ(up->run(), 1u);
  ASSERT_TRUE(WaitHalted());
  EXPECT_EQ(up->readReg(15), 0x208u);
  EXPECT_EQ(up->readReg(0), 3u);
  EXPECT_EQ(RawHalf(0x208), kBkpt) << "the sixth request is a flash breakpoint";
  EXPECT_EQ(Comparator(0x208), 0u);

  // Stepping off it takes it out of flash and counts as a use: the next run
  // gives it a comparator, and the loop comes round to it again.
  up->step();
  ASSERT_TRUE(WaitHalted());
  EXPECT_EQ(up->readReg(15), 0x20Au);
  EXPECT_EQ(RawHalf(0x208), kAddsR0);
  EXPECT_EQ(up->run(), 1u);
  ASSERT_TRUE(WaitHalted()) << "the comparator never stopped the core";
  EXPECT_EQ(up->readReg(15), 0x208u);
  EXPECT_EQ(up->readReg(0), 8u);
  EXPECT_EQ(RawHalf(0x208), kAddsR0);
  EXPECT_EQ(Comparator(0x208), 0x40000209u);
  int inFlash = 0;
  for (uint32_t a : {0x300u, 0x340u, 0x380u, 0x3C0u, 0x400u}) inFlash += RawHalf(a) == kBkpt ? 1 : 0;
  EXPECT_EQ(inFlash, 2) << "four comparators for six requests: two of the others are in flash";
}

namespace {

constexpr uint32_t kFlashSize = 128 * 1024;
// Six breakpoints for four comparators: two go into the flash, both in the
// page at 0x200 that holds the counter loop (one of them in the loop).
constexpr uint32_t kRequests[6] = {0x300, 0x340, 0x380, 0x3C0, 0x3E0, 0x208};
constexpr uint32_t kFlashBps[2] = {0x208, 0x3E0};

// A debug session through the real plug-in file on a VC7xx chip whose flash
// file holds a program before zusim starts; zusim logs the adapter's commands
// and may have a fault armed.
class MarlinRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = simtest::test_dir();
    program.resize(kFlashSize, 0xFF);
    for (uint32_t i = 0; i < 4096; ++i) program[i] = static_cast<uint8_t>(i * 37 + 11);
    std::copy(kCounter.begin(), kCounter.end(), program.begin() + 0x200);
  }
  void TearDown() override {
    plugin.reset();
    unsetenv("TARVEX_SIM");
  }
  // A fresh flash file with the program, zusim with `extra`, the plug-in connected.
  void Start(const std::vector<std::string>& extra) {
    if (up != nullptr) up->disconnect(0);
    plugin.reset();
    zusim.stop();
    flash_file = dir + "/flash.bin";
    log_file = dir + "/marlin.log";
    std::ofstream(flash_file, std::ios::binary).write(reinterpret_cast<const char*>(program.data()), kFlashSize);
    std::vector<std::string> args = {"--chip", "VC7128", "--flash-file", flash_file, "--marlin-log", log_file};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(zusim.start(args)) << zusim.output();
    setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
    plugin = std::make_unique<MarlinPlugin>();
    up = plugin->up;
    ASSERT_NE(up, nullptr);
    device.name = "VC7128";
    device.ramCount = 1;
    device.ramBlocks = &ram;
    ASSERT_EQ(up->init(&device, &setting), 1);
    ASSERT_EQ(up->connect(), 1);
  }
  bool WaitHalted() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      if (up->pollState() == UPLEVEL_HALTED) return true;
    }
    return false;
  }
  // The breakpoints, a run from 0x200 into the one in the loop: the run's
  // synchronisation rewrites the page at 0x200. True when the core stopped there.
  bool RunToTheFlashBreakpoint() {
    up->writeReg(16, 0x01000000);
    up->writeReg(15, 0x200);
    for (uint32_t a : kRequests) up->setBreakpoint(a);
    if (up->run() != 1) return false;
    return WaitHalted() && up->readReg(15) == 0x208;
  }
  // Ends the session; `left` takes what the plug-in says the disconnect left
  // in the target ("" when nothing).
  void Disconnect(int32_t runAfter) {
    up->disconnect(runAfter);
    up = nullptr;
    auto report = reinterpret_cast<const char* (*)()>(dlsym(plugin->lib, "getDisconnectReport"));
    const char* text = report != nullptr ? report() : nullptr;
    left = text != nullptr ? text : "";
    plugin.reset();
  }
  // HID reports the adapter exchanged so far, each way.
  long long Reports() {
    simtest::SimClient client;
    if (!client.connect(zusim.socket())) return -1;
    const std::string stats = client.stats();
    return simtest::stat(stats, "reports_in") + simtest::stat(stats, "reports_out");
  }
  // The core's DHCSR, read over the adapter after the plug-in let it go.
  uint32_t Dhcsr() {
    simtest::SimClient client;
    if (!client.connect(zusim.socket())) return 0;
    if (client.open(simwire::DEV_HID, 0, 0x7A58, 0x0001).status != simwire::ST_OK) return 0;
    std::vector<uint8_t> r(65, 0);
    const uint32_t rec[5] = {0xB9, 0x00FFFF01, 0xE000EDF0, 0, 0xFFFFFFFF};
    r[1] = 1;
    r[2] = sizeof rec;
    std::memcpy(r.data() + 3, rec, sizeof rec);
    if (client.request(simwire::OP_HID_WRITE, r).status != simwire::ST_OK) return 0;
    const simtest::Reply back = client.request(simwire::OP_HID_READ, {0x88, 0x13, 0, 0, 65, 0, 0, 0});
    uint32_t v = 0;
    if (back.data.size() >= 7) std::memcpy(&v, back.data.data() + 3, 4);
    return v;
  }
  // Whether the report names flash address `a`: the breakpoint halfword that
  // holds it, or its page as not restored.
  static bool Named(const std::string& report, uint32_t a) {
    char bp[16], page[48];
    std::snprintf(bp, sizeof bp, "0x%08x", a & ~1u);
    std::snprintf(page, sizeof page, "flash page 0x%08x not restored", a & ~511u);
    const size_t list = report.find("breakpoints left in memory at");
    return report.find(page) != std::string::npos ||
           (list != std::string::npos && report.find(bp, list) != std::string::npos);
  }
  // The adapter's command codes in the order received (the index no-reply counts).
  std::vector<uint32_t> Log() {
    zusim.stop();
    std::vector<uint32_t> codes;
    std::ifstream in(log_file);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      size_t index = 0;
      std::string code;
      f >> index >> code;
      codes.push_back(static_cast<uint32_t>(std::stoul(code, nullptr, 16)));
    }
    return codes;
  }
  std::vector<uint8_t> Flash() {
    std::vector<uint8_t> out(kFlashSize, 0);
    std::ifstream(flash_file, std::ios::binary).read(reinterpret_cast<char*>(out.data()), kFlashSize);
    return out;
  }
  // Addresses where the flash differs from the program.
  std::vector<uint32_t> Differences() {
    const std::vector<uint8_t> now = Flash();
    std::vector<uint32_t> diff;
    for (uint32_t i = 0; i < kFlashSize; ++i)
      if (now[i] != program[i]) diff.push_back(i);
    return diff;
  }
  static std::string Show(const std::vector<uint32_t>& diff) {
    std::ostringstream o;
    o << diff.size() << " bytes differ";
    for (size_t i = 0; i < diff.size() && i < 8; ++i) o << (i ? ", " : ": 0x") << std::hex << diff[i];
    return o.str();
  }

  std::string dir, flash_file, log_file, left;
  std::vector<uint8_t> program;
  simtest::ZusimProcess zusim;
  std::unique_ptr<MarlinPlugin> plugin;
  uplevel* up = nullptr;
  mem_block ram{"IRAM", 0x20000000, 0x4000, MEM_READ | MEM_WRITE};
  device_info device{};
  adapter_setting setting{};
};

constexpr uint32_t kEraseFlash = 0xAF, kWriteFlash = 0xA0;

}  // namespace

// One lost reply around a page rewrite, for the run or for the disconnect's
// clean-up: a page that may have been erased gets the image read before its
// erase, and the breakpoints still leave the flash, so that the flash holds the
// program whatever the run did.
TEST_F(MarlinRewrite, LostReplyAroundAPageRewriteLeavesTheProgram) {
  Start({});
  ASSERT_TRUE(RunToTheFlashBreakpoint());
  EXPECT_EQ(Flash()[0x208], 0x18) << "the breakpoint in the loop is in the flash";
  Disconnect(0);
  EXPECT_EQ(Differences(), std::vector<uint32_t>{});
  // The rewrites: the run's (its erase, then eleven writes) and the disconnect's.
  const std::vector<uint32_t> codes = Log();
  const auto first = std::find(codes.begin(), codes.end(), kEraseFlash);
  ASSERT_NE(first, codes.end());
  const size_t runErase = static_cast<size_t>(first - codes.begin());
  const size_t lastErase = static_cast<size_t>(codes.rend() - std::find(codes.rbegin(), codes.rend(), kEraseFlash)) - 1;
  ASSERT_GT(lastErase, runErase + 12);
  ASSERT_EQ(codes[runErase + 12], kWriteFlash);

  // The commands that prepare each rewrite (breakpoint reads, comparators, the
  // page read), its erase, and a data piece of its writes.
  std::vector<size_t> points;
  for (size_t at = runErase - 12; at <= runErase + 1; ++at) points.push_back(at);
  points.push_back(runErase + 12);
  for (size_t at = lastErase - 14; at <= lastErase + 1; ++at) points.push_back(at);
  for (size_t at : points) {
    SCOPED_TRACE("no reply to command " + std::to_string(at));
    Start({"--fault", "no-reply:" + std::to_string(at)});
    RunToTheFlashBreakpoint();  // fails or not: the run is not what is checked
    Disconnect(0);
    EXPECT_EQ(Differences(), std::vector<uint32_t>{}) << Show(Differences());
  }
}

// A pulled adapter in the middle of the rewrite: nothing reaches the flash any
// more, and the pages the rewrite never touched keep the program.
TEST_F(MarlinRewrite, PulledAdapterDuringAPageRewriteLeavesTheOtherPages) {
  Start({});
  ASSERT_TRUE(RunToTheFlashBreakpoint());
  Disconnect(0);
  const std::vector<uint32_t> codes = Log();
  const size_t eraseAt = static_cast<size_t>(std::find(codes.begin(), codes.end(), kEraseFlash) - codes.begin());
  ASSERT_LT(eraseAt, codes.size());
  // pull counts every report each way: two a command (none for a write's header).
  Start({"--fault", "pull:" + std::to_string(2 * eraseAt + 8)});
  EXPECT_FALSE(RunToTheFlashBreakpoint());
  Disconnect(0);
  for (uint32_t a : Differences()) EXPECT_TRUE(a >= 0x200 && a < 0x400) << std::hex << a;
}

// disconnect(0) while the core runs the page with a flash breakpoint in it:
// the core is halted for the rewrite and runs on after it.
TEST_F(MarlinRewrite, DisconnectLeavesARunningCoreRunningWithItsPageRestored) {
  Start({});
  ASSERT_TRUE(RunToTheFlashBreakpoint());
  up->clearBreakpoint(0x208);
  up->step();
  ASSERT_EQ(up->run(), 1u);
  ASSERT_NE(up->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(Flash()[0x3E0], 0x18) << "a flash breakpoint stays in the running page";
  Disconnect(0);
  EXPECT_EQ(Differences(), std::vector<uint32_t>{});

  // The core, seen through the adapter: running, not locked up, and retiring
  // instructions (the simulated core advances with the adapter's traffic).
  simtest::SimClient client;
  ASSERT_TRUE(client.connect(zusim.socket()));
  ASSERT_EQ(client.open(simwire::DEV_HID, 0, 0x7A58, 0x0001).status, simwire::ST_OK);
  uint8_t seq = 1;
  auto dhcsr = [&] {
    std::vector<uint8_t> r(65, 0);
    const uint32_t rec[5] = {0xB9, 0x00FFFF01, 0xE000EDF0, 0, 0xFFFFFFFF};
    r[1] = seq++;
    r[2] = sizeof rec;
    std::memcpy(r.data() + 3, rec, sizeof rec);
    EXPECT_EQ(client.request(simwire::OP_HID_WRITE, r).status, simwire::ST_OK);
    const simtest::Reply back = client.request(simwire::OP_HID_READ, {0x88, 0x13, 0, 0, 65, 0, 0, 0});
    uint32_t v = 0;
    if (back.data.size() >= 7) std::memcpy(&v, back.data.data() + 3, 4);
    return v;
  };
  const long long before = simtest::stat(client.stats(), "instructions");
  uint32_t state = 0;
  for (int i = 0; i < 4; ++i) state = dhcsr();
  EXPECT_EQ(state & (1u << 17), 0u) << "halted: " << std::hex << state;
  EXPECT_EQ(state & (1u << 19), 0u) << "locked up: " << std::hex << state;
  EXPECT_GT(simtest::stat(client.stats(), "instructions"), before);
}

// An adapter lost (pulled, or hung) at any point of disconnect(0)'s clean-up:
// whatever the flash is left holding other than the program is named in the
// plug-in's report, as a breakpoint address or as the page not restored.
TEST_F(MarlinRewrite, AnAdapterLostDuringTheCleanUpNamesWhatItLeft) {
  Start({});
  ASSERT_TRUE(RunToTheFlashBreakpoint());
  const long long from = Reports();
  Disconnect(0);
  const long long to = Reports();
  EXPECT_EQ(left, "");
  ASSERT_GT(to, from + 40);
  int changed = 0;
  for (const char* kind : {"pull", "hang"}) {
    // Every 6th report of the clean-up pulled, a few hung (each hang costs a time-out).
    const long long stride = std::string(kind) == "pull" ? 6 : (to - from) / 3;
    for (long long at = from + 1; at < to; at += stride) {
      SCOPED_TRACE(std::string(kind) + ":" + std::to_string(at));
      Start({"--fault", std::string(kind) + ":" + std::to_string(at)});
      ASSERT_TRUE(RunToTheFlashBreakpoint());
      Disconnect(0);
      const std::vector<uint32_t> diff = Differences();
      changed += diff.empty() ? 0 : 1;
      for (uint32_t a : diff) EXPECT_TRUE(Named(left, a)) << Show(diff) << "; report: \"" << left << "\"";
    }
  }
  EXPECT_GT(changed, 0) << "no fault left anything in the flash";
}

// One lost reply anywhere in disconnect(0)'s clean-up of a running core: the
// core runs on after it, and the flash holds the program.
TEST_F(MarlinRewrite, ARunningCoreRunsOnWhicheverReplyOfTheCleanUpIsLost) {
  auto session = [&] {
    if (!RunToTheFlashBreakpoint()) return false;
    up->clearBreakpoint(0x208);
    up->step();
    return up->run() == 1u && up->pollState() != UPLEVEL_HALTED;
  };
  Start({});
  ASSERT_TRUE(session());
  const size_t from = Log().size();
  Start({});
  ASSERT_TRUE(session());
  Disconnect(0);
  const size_t to = Log().size();
  ASSERT_GT(to, from + 10);
  for (size_t at = from; at < to; ++at) {
    SCOPED_TRACE("no reply to command " + std::to_string(at));
    Start({"--fault", "no-reply:" + std::to_string(at)});
    ASSERT_TRUE(session());
    Disconnect(0);
    EXPECT_EQ(Dhcsr() & (1u << 17), 0u) << "the core was left halted";
    EXPECT_EQ(Differences(), std::vector<uint32_t>{}) << Show(Differences());
  }
}
