// The real plug-in file against the zusim daemon: the HID transport's
// simulator backend end to end.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lowlevel/devdb/device.h"
#include "lowlevel/plugin_flash_port.h"
#include "lowlevel/uplevel.h"
#include "sim_client.h"

#include <memory>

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
    ASSERT_TRUE(zusim.start({"--chip", "VC7128"})) << zusim.output();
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

  simtest::ZusimProcess zusim;
  std::unique_ptr<MarlinPlugin> plugin;
  uplevel* up = nullptr;
  plugin_flash_port* fp = nullptr;
  mem_block ram{"IRAM", 0x20000000, 0x4000, MEM_READ | MEM_WRITE};
  device_info device{};
  adapter_setting setting{};
};

// movs r0,#1; adds r0,#1; adds r0,#1; adds r0,#1; b .
const std::vector<uint8_t> kLoop = {0x01, 0x20, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30, 0xFE, 0xE7};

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
