#include "uplevel_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/fileio/elf_reader.h"
#include "lowlevel/wire/lowlevel_cmd.h"
#include "lowlevel/uplevel/uplevel_cmx.h"
#include "lowlevel/adapter/variant.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace uplevel_test {

const core_case kCores[2] = {
    {"M3", "m3", "Cortex-M3", 4, 6},
    {"M0", "m0", "Cortex-M0", 2, 4},
};

void PrintTo(const core_case& c, std::ostream* os) { *os << c.name; }

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

uint32_t symbol(ElfReader& elf, const char* name, uint32_t* end = nullptr) {
  Elf32_Sym s{};
  EXPECT_TRUE(elf.findSymbol(name, &s)) << name;
  const uint32_t addr = s.st_value & ~1u;
  if (end != nullptr) *end = addr + s.st_size;
  return addr;
}

}  // namespace

void UplevelTest::SetUp() {
  errors_reset();
  adapter_reset();
  devdb_reset();
  config_reset();
  cmd_reset();
  variant_reset();
  uplevel_cmx_reset();
  platform::set_clock(nullptr);
  platform::set_install_dir_from(std::string(TARVEX_BIN_DIR) + "/");
  for (const char* needed : {"zusim", "IZulinkEx.so", "ZulinkEx.so"})
    ASSERT_TRUE(std::filesystem::exists(std::string(TARVEX_BIN_DIR) + "/" + needed)) << needed;

  dir_ = simtest::test_dir();
  image_ = read_file(std::string(UPLEVEL_PROGRAM) + ".bin");
  ASSERT_FALSE(image_.empty());
  ElfReader elf;
  ASSERT_TRUE(elf.loadFile((std::string(UPLEVEL_PROGRAM) + ".elf").c_str()));
  sym_.resetHandler = symbol(elf, "Reset_Handler");
  sym_.main = symbol(elf, "main");
  sym_.flashFunc = symbol(elf, "flash_func");
  sym_.ramFunc = symbol(elf, "ram_func");
  sym_.writeWatched = symbol(elf, "write_watched", &sym_.writeWatchedEnd);
  sym_.readWatched = symbol(elf, "read_watched", &sym_.readWatchedEnd);
  sym_.counter = symbol(elf, "counter");
  sym_.watched = symbol(elf, "watched");
  sym_.mode = symbol(elf, "mode");
  sym_.ramFuncImage = symbol(elf, "_siramfunc");
}

void UplevelTest::TearDown() {
  if (up_ != nullptr) up_->disconnect(0);
  uplevel_cmx_reset();
  adapter_reset();
  zusim_.stop();
  unsetenv("TARVEX_SIM");
  devdb_reset();
  config_reset();
  errors_reset();
  platform::set_clock(nullptr);
}

bool UplevelTest::start_sim(const std::vector<std::string>& extra, bool erased) {
  std::vector<std::string> args = {"--chip", "CORTEX-M", "--core", GetParam().core};
  if (!erased) {
    const std::string flash = dir_ + "/flash.bin";
    std::filesystem::copy_file(std::string(UPLEVEL_PROGRAM) + ".bin", flash,
                               std::filesystem::copy_options::overwrite_existing);
    args.insert(args.end(), {"--flash-file", flash});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  if (!zusim_.start(args)) {
    ADD_FAILURE() << "zusim did not start: " << zusim_.output();
    return false;
  }
  setenv("TARVEX_SIM", zusim_.socket().c_str(), 1);
  return true;
}

int UplevelTest::bind(const device_file& dev) {
  const std::string debugger =
      std::string(TARVEX_BIN_DIR) + "/debuggers/" + (dev.debugger ? dev.debugger : GetParam().arch) + ".xml";
  std::string xml = "<?xml version=\"1.0\"?>\n<Device>\n  <Name>" + dev.name +
                    "</Name>\n  <Vendor>Test</Vendor>\n  <Family>Test</Family>\n  <DebugSetting>" + debugger +
                    "</DebugSetting>\n";
  if (dev.flash)
    xml += "  <Flash><Block name=\"Flash\" addr=\"0x0\" size=\"0x10000\" read=\"true\" write=\"false\" "
           "execute=\"true\"/></Flash>\n";
  if (dev.ram)
    xml += "  <Ram><Block name=\"SRAM\" addr=\"0x20000000\" size=\"0x4000\" read=\"true\" write=\"true\" "
           "execute=\"true\"/></Ram>\n";
  xml += "</Device>\n";
  write_file(dir_ + "/db/devices/Test/" + dev.name + ".xml", xml);
  write_file(dir_ + "/db/global.xml", "<?xml version=\"1.0\"?>\n<GlobalConfig>\n  <TOOLKIT_DIR>" + dir_ +
                                          "/db</TOOLKIT_DIR>\n  <TOOLKIT_CONFIG_DIR>" + dir_ +
                                          "/db</TOOLKIT_CONFIG_DIR>\n  <TOOLKIT_FLASH_DIR>" + dir_ +
                                          "/db</TOOLKIT_FLASH_DIR>\n</GlobalConfig>\n");
  if (!config_loadFrom((dir_ + "/db/global.xml").c_str()) || !device_load(dev.name.c_str())) {
    ADD_FAILURE() << "device database: " << last_error;
    return 0;
  }
  setting_ = {};
  std::snprintf(setting_.deviceName, sizeof setting_.deviceName, "%s", dev.name.c_str());
  std::snprintf(setting_.adapterName, sizeof setting_.adapterName, "ZulinkEx");
  setting_.clock = 1000000;
  setting_.port = PORT_SWD;
  setting_.resetType = RESET_SYSTEM;  // ARMv6-M has no VECTRESET
  setting_.ifCacheRom = 0;
  up_ = uplevel_find(setting_.adapterName, device_get()->debugSetting->arch);
  if (up_ == nullptr) {
    ADD_FAILURE() << "no table for " << device_get()->debugSetting->arch;
    return 0;
  }
  return up_->init(device_get(), &setting_);
}

void UplevelTest::connect_default() {
  ASSERT_TRUE(start_sim());
  ASSERT_EQ(bind(), 1);
  ASSERT_EQ(up_->connect(), 1) << "last_error " << last_error;
}

void UplevelTest::run_to_main() {
  ASSERT_EQ(up_->runToAddress(sym_.main), 1) << "last_error " << last_error;
  ASSERT_EQ(up_->readReg(15), sym_.main);
}

void UplevelTest::reopen_lowlevel() {
  const debug_lowlevel* ll = up_->getLowlevel();
  ASSERT_NE(ll, nullptr);
  ASSERT_EQ(ll->init(device_get()->debugSetting), 1);
  ASSERT_EQ(ll->open(setting_.clock), 1);
  ASSERT_EQ(ll->checkIdcode(), 1);
  ASSERT_EQ(ll->powerUp(), 1);
}

long long UplevelTest::transfers() {
  simtest::SimClient client;
  if (!client.connect(zusim_.socket())) return -1;
  const std::string stats = client.stats();
  return simtest::stat(stats, "bulk_out") + simtest::stat(stats, "bulk_in");
}

bool UplevelTest::poll_until_halted(int polls) {
  for (int i = 0; i < polls; ++i)
    if (up_->pollState() == UPLEVEL_HALTED) return true;
  return false;
}

std::vector<uint8_t> UplevelTest::read_mem(uint32_t addr, uint32_t len) {
  std::vector<uint8_t> b(len, 0xA5);
  up_->readMem(addr, b.data(), len);
  return b;
}

std::vector<uint8_t> UplevelTest::read_raw(uint32_t addr, uint32_t len) {
  std::vector<uint8_t> b(len, 0xA5);
  up_->readMemRaw(addr, b.data(), len);
  return b;
}

uint32_t UplevelTest::read_word(uint32_t addr) {
  uint8_t b[4] = {};
  up_->readMem(addr, b, 4);
  return b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t UplevelTest::read_raw_word(uint32_t addr) {
  uint8_t b[4] = {};
  up_->readMemRaw(addr, b, 4);
  return b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t UplevelTest::read_raw_half(uint32_t addr) {
  uint8_t b[2] = {};
  up_->readMemRaw(addr, b, 2);
  return uint16_t(b[0] | b[1] << 8);
}

void UplevelTest::write_word(uint32_t addr, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  up_->writeMem(addr, b, 4);
}

}  // namespace uplevel_test
