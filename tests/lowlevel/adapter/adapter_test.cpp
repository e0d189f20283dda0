// The adapter table of each program, and loading and unloading plug-ins.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"
#include "lowlevel/adapter/variant.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "tests/usb/fake_journal.h"

fake_journal_t fake_journal;

namespace {

namespace fs = std::filesystem;

const std::string kPlugins = std::string(TARVEX_PLUGIN_DIR) + "/";

// Rows of our own for the test plug-ins.
const adapter_info test_rows[] = {
    {"Test", "Fake", "IFakeAdapter.dll", 1, 1, 1000000, nullptr},
    {"Test", "FakeNoClock", "IFakeNoClock.dll", 1, 0, 1000000, nullptr},
    {"Test", "Missing", "INotThere.dll", 1, 0, 1000000, nullptr},
    {"Test", "NoDll", nullptr, 1, 0, 1000000, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};
const library_variant test_variant{VARIANT_ZUFLASH, "test", test_rows, "Amontec-JTAGkey", 1};

std::vector<std::string> log_lines;
void capture(int, const char* text) { log_lines.emplace_back(text); }

// Whether the plug-in file is still mapped into the process.
bool loaded(const std::string& file) {
  void* h = dlopen((kPlugins + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

void set_install_dir(const std::string& dir) { platform::set_install_dir_from(dir + "/program"); }

class AdapterLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter_reset();
    errors_reset();
    variant_install(&test_variant);
    set_install_dir(TARVEX_PLUGIN_DIR);
    fake_journal = {0, 0, nullptr, 1};
    log_lines.clear();
  }
  void TearDown() override {
    adapter_reset();
    variant_reset();
    errors_reset();
    platform::set_log_sink(nullptr);
  }
  static bool all_entry_points_null() {
    return adapter_plugin.connect == nullptr && adapter_plugin.disconnect == nullptr &&
           adapter_plugin.read == nullptr && adapter_plugin.write == nullptr && adapter_plugin.setDbgClock == nullptr;
  }
  static void connect() { ASSERT_EQ(adapter_plugin.connect(0, &adapter_plugin.handle), fake_journal.connectResult); }
};

TEST(AdapterTable, EachProgramHasItsRows) {
  struct Case { library_variant_kind kind; std::vector<std::string> names; };
  const Case cases[] = {
      {VARIANT_ZUFLASH, {"Zulink", "ZulinkEx", "Mar-Lin", "Olimex-OpenOCD", "Stellaris-ICDI", "KT-Link",
                         "NGX-USB-JTAG", "picoJTAG", "Amontec-JTAGkey"}},
      {VARIANT_KEIL, {"Zulink", "ZulinkEx", "Olimex-OpenOCD", "Stellaris-ICDI", "KT-Link", "NGX-USB-JTAG", "picoJTAG",
                      "JTAGkey"}},
      {VARIANT_RDI, {"Zulink", "ZulinkEx", "Olimex-OpenOCD", "Stellaris-ICDI", "KT-Link", "NGX-USB-JTAG", "picoJTAG",
                     "Amontec-JTAGkey"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    variant_select(c.kind);
    std::vector<std::string> names;
    for (const adapter_info* row = adapter_table(); row->name != nullptr; ++row) {
      names.emplace_back(row->name);
      EXPECT_EQ(row->fwUpdate, nullptr);
      const bool ftdi = std::string(row->dll) == "IFtdiLink.dll";
      if (ftdi) {
        EXPECT_EQ(row->swdSupported, 0);
        EXPECT_EQ(row->jtagSupported, 1);
        EXPECT_EQ(row->defaultClock, 300000u);
      }
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(std::string(variant_current().amontecName), c.names.back());
  }
  variant_reset();
}

TEST(AdapterTable, LookupIsExactAndCaseSensitive) {
  variant_reset();
  const adapter_info* ex = adapter_getInfo("ZulinkEx");
  ASSERT_EQ(ex, &adapter_table()[1]);
  EXPECT_STREQ(ex->vendor, "Tarvex");
  EXPECT_STREQ(ex->dll, "IZulinkEx.dll");
  EXPECT_EQ(ex->swdSupported, 1);
  EXPECT_EQ(ex->jtagSupported, 1);
  EXPECT_EQ(ex->defaultClock, 1000000u);
  const adapter_info* marlin = adapter_getInfo("Mar-Lin");
  ASSERT_NE(marlin, nullptr);
  EXPECT_STREQ(marlin->vendor, "Tessaro");
  EXPECT_STREQ(marlin->dll, "IMarlin.dll");
  EXPECT_EQ(marlin->jtagSupported, 0);
  for (const char* name : {"zulinkex", "ZulinkEx ", "Rivet", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(adapter_getInfo(name), nullptr) << (name != nullptr ? name : "(null)");
  }
  variant_select(VARIANT_KEIL);
  EXPECT_EQ(adapter_getInfo("Mar-Lin"), nullptr);
  EXPECT_EQ(adapter_getInfo("Amontec-JTAGkey"), nullptr);
  EXPECT_NE(adapter_getInfo("JTAGkey"), nullptr);
  variant_reset();
}

TEST_F(AdapterLoading, LoadsAPlugInAndBindsItsEntryPoints) {
  ASSERT_EQ(adapter_loadDll("Fake"), 1);
  EXPECT_NE(adapter_plugin.module, nullptr);
  EXPECT_NE(adapter_plugin.connect, nullptr);
  EXPECT_NE(adapter_plugin.disconnect, nullptr);
  EXPECT_NE(adapter_plugin.read, nullptr);
  EXPECT_NE(adapter_plugin.write, nullptr);
  EXPECT_NE(adapter_plugin.setDbgClock, nullptr);
  EXPECT_EQ(last_error, 0);

  // A missing export loads too; its entry point stays null.
  ASSERT_EQ(adapter_loadDll("FakeNoClock"), 1);
  EXPECT_NE(adapter_plugin.write, nullptr);
  EXPECT_EQ(adapter_plugin.setDbgClock, nullptr);
}

TEST_F(AdapterLoading, ProgramRowsLoadFromTheInstallFolder) {
  variant_reset();
  // The real ZulinkEx plug-in (and, through it, the USB driver beside it).
  set_install_dir(TARVEX_BIN_DIR);
  ASSERT_EQ(adapter_loadDll("ZulinkEx"), 1) << platform::dl_error();
  EXPECT_NE(adapter_plugin.setDbgClock, nullptr);

  // "Mar-Lin" loads IMarlin from the install folder like any other row.
  const fs::path dir = fs::path(TARVEX_TEST_TMP) / ("adapter_marlin_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_symlink(kPlugins + "IFakeAdapter.so", dir / "IMarlin.so");
  set_install_dir(dir.string());
  EXPECT_EQ(adapter_loadDll("Mar-Lin"), 1);
  EXPECT_NE(adapter_plugin.connect, nullptr);
  adapter_reset();
  fs::remove_all(dir);
}

TEST_F(AdapterLoading, NameWithoutUsableRowRaises1AndLeavesThePlugInAlone) {
  ASSERT_EQ(adapter_loadDll("Fake"), 1);
  connect();
  const adapter_plugin_state before = adapter_plugin;
  for (const char* name : {"fake", "NoDll"}) {
    errors_reset();
    EXPECT_EQ(adapter_loadDll(name), 0);
    EXPECT_EQ(last_error, ERR_INVALID_ADAPTER_NAME);
    EXPECT_EQ(adapter_plugin.module, before.module);
    EXPECT_EQ(adapter_plugin.connect, before.connect);
    EXPECT_EQ(adapter_plugin.handle, before.handle);
  }
  EXPECT_EQ(fake_journal.disconnects, 0);
  errors_reset();
  EXPECT_EQ(adapter_loadDll(nullptr), 0);
  EXPECT_EQ(last_error, 0);
}

TEST_F(AdapterLoading, FileThatDoesNotLoadRaises8AndLogsOnlyWhereTheProgramLogs) {
  platform::set_log_sink(capture);
  EXPECT_EQ(adapter_loadDll("Missing"), 0);
  EXPECT_EQ(last_error, ERR_LOAD_DLL);
  EXPECT_TRUE(all_entry_points_null());
  EXPECT_EQ(adapter_plugin.module, nullptr);
  ASSERT_EQ(log_lines.size(), 1u);
  const std::string expected = "adapter load dll failed: " + kPlugins + "INotThere.so errcode:";
  EXPECT_EQ(log_lines[0].substr(0, expected.size()), expected);

  // The IDE drivers report by the error code alone.
  library_variant quiet = test_variant;
  quiet.logLines = 0;
  variant_install(&quiet);
  EXPECT_EQ(adapter_loadDll("Missing"), 0);
  EXPECT_EQ(log_lines.size(), 1u);
}

TEST_F(AdapterLoading, UnloadClosesTheOpenHandleAndFreesThePlugIn) {
  EXPECT_EQ(adapter_unloadDll(), 0);  // nothing loaded
  EXPECT_TRUE(all_entry_points_null());

  ASSERT_EQ(adapter_loadDll("Fake"), 1);
  connect();
  void* handle = adapter_plugin.handle;
  ASSERT_TRUE(loaded("IFakeAdapter.so"));
  EXPECT_EQ(adapter_unloadDll(), 1);
  EXPECT_EQ(fake_journal.disconnects, 1);
  EXPECT_EQ(fake_journal.lastDisconnected, handle);
  EXPECT_EQ(adapter_plugin.handle, nullptr);
  EXPECT_EQ(adapter_plugin.module, nullptr);
  EXPECT_TRUE(all_entry_points_null());
  EXPECT_FALSE(loaded("IFakeAdapter.so"));

  // adapter_close alone closes once and leaves the plug-in loaded.
  ASSERT_EQ(adapter_loadDll("Fake"), 1);
  connect();
  adapter_close();
  adapter_close();
  EXPECT_EQ(fake_journal.disconnects, 2);
  EXPECT_EQ(adapter_plugin.handle, nullptr);
  EXPECT_TRUE(loaded("IFakeAdapter.so"));
}

TEST_F(AdapterLoading, FailedOpenLeavesNoAdapterOpenAfterUnload) {
  // A plug-in whose connect fails but hands out a handle; the caller only unloads.
  fake_journal.connectResult = 0;
  ASSERT_EQ(adapter_loadDll("Fake"), 1);
  connect();
  ASSERT_NE(adapter_plugin.handle, nullptr);
  adapter_unloadDll();
  EXPECT_EQ(fake_journal.disconnects, 1);
  EXPECT_EQ(adapter_plugin.handle, nullptr);
}

TEST_F(AdapterLoading, ReloadReleasesThePreviousPlugInAndItsHandle) {
  ASSERT_EQ(adapter_loadDll("Fake"), 1);
  connect();
  void* first = adapter_plugin.handle;
  ASSERT_EQ(adapter_loadDll("FakeNoClock"), 1);
  EXPECT_EQ(fake_journal.disconnects, 1);
  EXPECT_EQ(fake_journal.lastDisconnected, first);  // closed by the plug-in that opened it
  EXPECT_EQ(adapter_plugin.handle, nullptr);
  EXPECT_FALSE(loaded("IFakeAdapter.so"));
  EXPECT_TRUE(loaded("IFakeNoClock.so"));

  // Loading the same plug-in again keeps exactly one reference.
  ASSERT_EQ(adapter_loadDll("FakeNoClock"), 1);
  ASSERT_EQ(adapter_unloadDll(), 1);
  EXPECT_FALSE(loaded("IFakeNoClock.so"));
}

}  // namespace
