// The Rivet firmware update end to end: the library through the real IRivet
// plug-in and USB driver against zusim's Rivet adapter, which keeps its own
// flash, boots between its main firmware and its loader and re-enumerates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/flash_progress.h"
#include "lowlevel/firmware/fw_update.h"
#include "lowlevel/wire/lowlevel_cmd.h"
#include "lowlevel/adapter/variant.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "rivet_variant.h"
#include "rivet_zusim.h"
#include "zusim_process.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kMainArea = 20480, kLoaderAddr = 0x5400, kLoaderArea = 10240;

// What the update showed: progress calls and messages, in order.
std::vector<std::string> g_events;
const flash_progress kProgress = {
    [](uint32_t total, const char* title) { g_events.push_back(std::string("begin ") + title + " " + std::to_string(total)); },
    [] { g_events.push_back("done"); },
    [] { g_events.push_back("failed"); },
    [](uint32_t n) { g_events.push_back("step " + std::to_string(n)); },
};
void message(const char* text) { g_events.push_back(std::string("msg ") + text); }

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 8));
  return v;
}

class RivetFirmware : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = TARVEX_BIN_DIR;
    for (const char* needed : {"zusim", "IRivet.so", "Rivet.so"})
      if (!fs::exists(bin + "/" + needed)) GTEST_SKIP() << "not built yet: " << needed;
    errors_reset();
    adapter_reset();
    cmd_reset();
    rivet_fw_reset();
    g_events.clear();
    platform::set_install_dir_from(bin + "/");
    platform::set_clock(&clock_);
    dir_ = std::string(TARVEX_TEST_TMP) + "/rivet-fw-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "-" + std::to_string(getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/firmware");
    std::ofstream(dir_ + "/global.xml") << "<?xml version=\"1.0\"?>\n<GlobalConfig><TOOLKIT_DIR>" << dir_
                                        << "</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR>" << dir_
                                        << "</TOOLKIT_CONFIG_DIR><TOOLKIT_FLASH_DIR>" << dir_
                                        << "</TOOLKIT_FLASH_DIR></GlobalConfig>\n";
    ASSERT_EQ(config_loadFrom((dir_ + "/global.xml").c_str()), 1);
    use_variant(VARIANT_ZUFLASH);
  }
  void TearDown() override {
    adapter_unloadDll();
    zusim_.stop();
    variant_reset();
    config_reset();
    adapter_reset();
    rivet_fw_reset();
    platform::set_clock(nullptr);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void use_variant(library_variant_kind kind) { variant_install(&rivet_test::with_rivet_row(kind)); }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ + "/firmware/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void start(const std::string& rivet = "ice=0x0FFF") {
    ASSERT_TRUE(zusim_.start({"--rivet", rivet, "--rivet-flash", dir_ + "/adapter.bin"})) << zusim_.output();
  }
  std::vector<uint8_t> adapter_flash() {
    std::ifstream f(dir_ + "/adapter.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  long long stat(const char* key) { return rivet_test::zusim_stat(zusim_.socket(), key); }
  bool has_event(const std::string& e) { return std::find(g_events.begin(), g_events.end(), e) != g_events.end(); }
  std::vector<std::string> begins() {
    std::vector<std::string> out;
    for (const std::string& e : g_events)
      if (e.starts_with("begin ") || e.starts_with("msg ")) out.push_back(e);
    return out;
  }

  platform::ManualClock clock_;
  conformance::ZusimProcess zusim_;
  std::string dir_;
};

TEST_F(RivetFirmware, VersionGate) {
  struct Case { library_variant_kind kind; int version; int need; } cases[] = {
      {VARIANT_ZUFLASH, 0, 0}, {VARIANT_ZUFLASH, 0x0FFF, 1}, {VARIANT_ZUFLASH, 0x1000, 0},
      {VARIANT_RDI, 0x1002, 1}, {VARIANT_RDI, 0x1003, 0},
  };
  for (const Case& c : cases) {
    use_variant(c.kind);
    rivet_fw_table.setFwVersion(c.version);
    EXPECT_EQ(rivet_fw_table.getFwVersion(), c.version);
    EXPECT_EQ(rivet_fw_table.needFwUpdate(), c.need) << std::hex << c.version;
  }
}

// Both images rewritten: the packet flow as the adapter saw it, its flash
// afterwards, and what the user was shown.
TEST_F(RivetFirmware, UpdatesMainFirmwareThenLoader) {
  const std::vector<uint8_t> main_image = pattern(5001, 0x11), loader = pattern(13, 0x77);
  write_file("rivet_V1000.bin", main_image);
  write_file("rivet_usb_updater_V1000.bin", loader);
  start("ice=0x0FFF,iap=0x0F00,reconnect=7");
  const uint64_t t0 = clock_.now_us();
  ASSERT_EQ(rivet_fw_table.updateFirmware(&kProgress, message), 1) << ::testing::PrintToString(g_events);

  std::vector<uint32_t> erased;
  for (uint32_t a = 0; a < kMainArea; a += 1024) erased.push_back(a);
  for (uint32_t a = kLoaderAddr; a < kLoaderAddr + kLoaderArea; a += 1024) erased.push_back(a);
  EXPECT_EQ(rivet_test::zusim_erase_addrs(zusim_.socket()), erased);
  EXPECT_EQ(stat("boots"), 2);
  EXPECT_EQ(stat("refused_opens"), 14);  // each boot: 7 tries before it came back
  EXPECT_EQ(stat("largest_write"), 1024);
  EXPECT_EQ(stat("writes"), 5 + 1);              // 5004 bytes in 1 KB pieces, 16 bytes
  EXPECT_EQ(stat("read_backs"), 79 + 1);         // 5004 bytes in 64-byte pieces, 16 bytes
  EXPECT_EQ(stat("refused"), 0);
  EXPECT_EQ(stat("protocol_errors"), 0);
  EXPECT_EQ(rivet_test::zusim_stat(zusim_.socket(), "stalls", false), 0);  // no write above 64 bytes
  EXPECT_EQ(rivet_test::zusim_stats(zusim_.socket()).find("\"mode\": \"ice\"") != std::string::npos, true);
  EXPECT_GE(clock_.now_us() - t0, 2 * (1000 + 7 * 10) * 1000ull);

  const std::vector<uint8_t> flash = adapter_flash();
  ASSERT_EQ(flash.size(), 0x8000u);
  EXPECT_TRUE(std::equal(main_image.begin(), main_image.end(), flash.begin()));
  for (uint32_t i = 5001; i < kMainArea; ++i) ASSERT_EQ(flash[i], 0xFF) << i;  // padding and the rest erased
  EXPECT_TRUE(std::equal(loader.begin(), loader.end(), flash.begin() + kLoaderAddr));
  EXPECT_EQ(flash[kLoaderAddr + 13], 0xFF);

  EXPECT_EQ(begins(), (std::vector<std::string>{
                          "msg Waiting to boot to IAP...", "begin Erase ICE... 20480", "begin Program ICE... 5004",
                          "begin Verify ICE... 5004", "msg Wating to boot back to ICE...", "begin Erase IAP... 10240",
                          "begin Program IAP... 16", "begin Verify IAP... 16"}));
  EXPECT_TRUE(has_event("step 20480"));
  EXPECT_TRUE(has_event("step 4096"));
  EXPECT_FALSE(has_event("failed"));
  EXPECT_EQ(adapter_plugin.module, nullptr);
  EXPECT_EQ(adapter_plugin.handle, nullptr);
}

// Status words that stop the update, and the loader that keeps its own code.
TEST_F(RivetFirmware, StatusGates) {
  write_file("rivet_V1000.bin", pattern(100, 1));
  write_file("rivet_usb_updater_V1000.bin", pattern(100, 2));
  struct Case { const char* rivet; int result; long long boots, erases; } cases[] = {
      {"ice=0x1000", 0, 0, 0},             // already current
      {"ice=0x0FFF,ice-locked", 0, 0, 0},  // bit 22 clear
      {"ice=0x0FFF,iap=0x0F00,iap-locked", 1, 2, 20},  // the loader is left alone
      {"ice=0x0FFF,iap=0x1000", 1, 2, 20},
      {"ice=0x0FFF,iap-family=3", 0, 1, 0},  // not the loader that answers: nothing erased
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rivet);
    start(c.rivet);
    EXPECT_EQ(rivet_fw_update(&kProgress, message), c.result);
    EXPECT_EQ(stat("boots"), c.boots);
    EXPECT_EQ(stat("erases"), c.erases);
    EXPECT_EQ(adapter_plugin.module, nullptr);
    zusim_.stop();
  }
}

// Nothing is erased unless an image that fits is at hand.
TEST_F(RivetFirmware, BadImagesEraseNothing) {
  struct Case { const char* what; size_t size; } cases[] = {
      {"missing", 0}, {"empty", 0}, {"larger than its area", kMainArea + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ + "/firmware/rivet_V1000.bin");
    if (std::string(c.what) != "missing") write_file("rivet_V1000.bin", pattern(c.size, 3));
    start();
    EXPECT_EQ(rivet_fw_update(&kProgress, message), 0);
    EXPECT_EQ(stat("erases"), 0);
    EXPECT_EQ(adapter_plugin.module, nullptr);
    zusim_.stop();
  }
}

TEST_F(RivetFirmware, AdapterThatNeverComesBack) {
  write_file("rivet_V1000.bin", pattern(100, 1));
  start("reconnect=never");
  const uint64_t t0 = clock_.now_us();
  EXPECT_EQ(rivet_fw_update(nullptr, message), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"msg Waiting to boot to IAP...", "msg Failed boot to IAP."}));
  EXPECT_EQ(stat("refused_opens"), 500);
  EXPECT_EQ(clock_.now_us() - t0, (1000 + 499 * 10) * 1000ull);
  EXPECT_EQ(adapter_plugin.module, nullptr);
}

// A failing piece ends its pass with `failed` and the update with 0.
TEST_F(RivetFirmware, FailingPieces) {
  write_file("rivet_V1000.bin", pattern(3000, 1));
  for (const char* fault : {"fail-erase=3", "fail-write=2", "corrupt-read-back=5"}) {
    SCOPED_TRACE(fault);
    g_events.clear();
    start(std::string("ice=0x0FFF,") + fault);
    EXPECT_EQ(rivet_fw_update(&kProgress, nullptr), 0);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "failed"), 1);
    EXPECT_EQ(stat("boots"), 1);  // never booted back into a half-written main firmware
    EXPECT_EQ(adapter_plugin.module, nullptr);
    zusim_.stop();
  }
}

// The update needs the library's one adapter binding for itself.
TEST_F(RivetFirmware, RefusedWhileAPlugInIsBound) {
  write_file("rivet_V1000.bin", pattern(100, 1));
  start();
  ASSERT_EQ(adapter_loadDll("Rivet"), 1);
  EXPECT_EQ(rivet_fw_update(nullptr, nullptr), 0);
  EXPECT_EQ(stat("packets"), 0);
  EXPECT_NE(adapter_plugin.module, nullptr);
}

// The RDI build: its own files and limits, 9-byte read-back packets, and the
// loader written without a verify pass.
TEST_F(RivetFirmware, RdiBuild) {
  use_variant(VARIANT_RDI);
  write_file("rivet_V1003.bin", pattern(200, 5));
  write_file("rivet_usb_updater_V1001.bin", pattern(13, 6));
  start("ice=0x1002,iap=0x1000,rdi");
  ASSERT_EQ(rivet_fw_update(&kProgress, message), 1) << ::testing::PrintToString(g_events);
  EXPECT_EQ(stat("read_backs"), 4);  // 200 bytes of main firmware only
  EXPECT_EQ(stat("writes"), 2);
  EXPECT_FALSE(has_event("begin Verify IAP... 16"));
  const std::vector<uint8_t> flash = adapter_flash();
  const std::vector<uint8_t> loader = pattern(13, 6);
  EXPECT_TRUE(std::equal(loader.begin(), loader.end(), flash.begin() + kLoaderAddr));
}

}  // namespace
