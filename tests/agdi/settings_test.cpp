// Settings setters, the FLM list and the option string.
#include <cstring>
#include <string>

#include "agdi/agdi_reset.h"
#include "agdi/agdi_state.h"
#include "agdi/optstr.h"
#include "agdi/settings.h"
#include "lowlevel/errors.h"
#include "unit_fixture.h"

namespace agdi_test {
namespace {

using SettingsTest = DriverTest;

TEST_F(SettingsTest, DefaultsTakeTheAdapterDefaults) {
  const driver_settings& s = agdi_state().settings;
  EXPECT_STREQ(s.adapter.adapterName, "ZulinkEx");
  EXPECT_EQ(s.adapter.clock, 1000000u);
  EXPECT_EQ(s.adapter.port, PORT_SWD);
  EXPECT_EQ(s.adapter.resetType, RESET_FROM_DEVICE);
  EXPECT_EQ(agdi_state().eraseMode, 2u);
  EXPECT_EQ(agdi_state().runAfter, 1u);
}

TEST_F(SettingsTest, OptionStringRoundTripKeepsEverythingAndTenPaths) {
  agdi_state_record& st = agdi_state();
  ASSERT_EQ(settings_setDevice(&st.settings, "LM3S1435"), 1);
  std::memset(st.flmPaths, 0, sizeof st.flmPaths);
  for (int i = 0; i < FLM_MAX; ++i) {
    const std::string p = file("Flash/algo " + std::to_string(i) + ".FLM", "x");
    ASSERT_EQ(flm_add(st.flmPaths, p.c_str()), 1);
  }
  st.settings.adapter.clock = 0x80000000u;  // past the signed range
  st.settings.adapter.port = PORT_JTAG;
  st.settings.adapter.resetType = RESET_VECTOR;
  st.settings.adapter.ifCacheRom = 1;
  st.settings.conOpt = 3;
  st.eraseMode = 1;
  st.runAfter = 0;
  st.verifyAfter = 1;
  char text[8192];
  optstr_write(text, sizeof text);
  const driver_settings saved = st.settings;
  flm_list savedPaths;
  std::memcpy(savedPaths, st.flmPaths, sizeof savedPaths);

  agdi_reset();
  settings_setModuleFolder((dir_ + "/Keil/ARM/BIN/x.so").c_str());
  ASSERT_EQ(settings_setDevice(&agdi_state().settings, "LM3S1435"), 1);
  optstr_read(text);
  const agdi_state_record& back = agdi_state();
  EXPECT_STREQ(back.settings.adapter.adapterName, "ZulinkEx");
  EXPECT_EQ(back.settings.adapter.clock, saved.adapter.clock);
  EXPECT_EQ(back.settings.adapter.port, PORT_JTAG);
  EXPECT_EQ(back.settings.adapter.resetType, RESET_VECTOR);
  EXPECT_EQ(back.settings.adapter.ifCacheRom, 1);
  EXPECT_EQ(back.settings.conOpt, 3u);
  EXPECT_EQ(back.eraseMode, 1u);
  EXPECT_EQ(back.runAfter, 0u);
  EXPECT_EQ(back.verifyAfter, 1u);
  EXPECT_EQ(flm_count(back.flmPaths), FLM_MAX);
  for (int i = 0; i < FLM_MAX; ++i) EXPECT_STREQ(back.flmPaths[i], savedPaths[i]);
}

TEST_F(SettingsTest, OptionStringReadingCases) {
  agdi_state_record& st = agdi_state();
  const std::string flm = file("a b/one.FLM", "x");
  struct kase {
    std::string text;
    uint32_t clock;
    int32_t error;
    int paths;
  };
  const kase cases[] = {
      {"setcontext --link-clk=0", 1000000, ERR_INVALID_ADAPTER_CLOCK, 0},
      {"setcontext --link-clk=0x1E8480", 2000000, 0, 0},
      {"setcontext --link-clk=03641100", 1000000, 0, 0},  // octal
      {"setcontext stray --bogus=1 -c 500000", 500000, 0, 0},
      {"setcontext --driver=\"" + flm + "\" --link-clk=300000", 300000, 0, 1},
      {"setcontext --driver=\"" + dir_ + "/missing.FLM\"", 1000000, 0, 0},
      {"setcontext --link-clk=100000 --driver=\"" + flm, 100000, 0, 0},  // unclosed quote: dropped
      // Not wholly one 32-bit number: refused as 0 is, the clock in force kept.
      {"setcontext --link-clk=1MHz", 1000000, ERR_INVALID_ADAPTER_CLOCK, 0},
      {"setcontext --link-clk=4294967297", 1000000, ERR_INVALID_ADAPTER_CLOCK, 0},
      {"setcontext --link-clk=-1", 1000000, ERR_INVALID_ADAPTER_CLOCK, 0},
      {"setcontext --link-clk=0x", 1000000, ERR_INVALID_ADAPTER_CLOCK, 0},
      {"setcontext --link-clk=4294967295", 4294967295u, 0, 0},
  };
  for (const kase& k : cases) {
    errors_reset();
    st.settings.adapter.clock = 1000000;
    std::string copy = k.text;
    optstr_read(copy.data());
    EXPECT_EQ(st.settings.adapter.clock, k.clock) << k.text;
    EXPECT_EQ(last_error, k.error) << k.text;
    EXPECT_EQ(flm_count(st.flmPaths), k.paths) << k.text;
    // The scanner starts afresh: the same text read again gives the same.
    std::string again = k.text;
    optstr_read(again.data());
    EXPECT_EQ(st.settings.adapter.clock, k.clock) << k.text;
  }
  EXPECT_STREQ(st.flmPaths[0], "");
  std::string withPath = "setcontext --driver=\"" + flm + "\"";
  optstr_read(withPath.data());
  EXPECT_STREQ(st.flmPaths[0], flm.c_str());
  // An empty text leaves the list alone.
  char empty[] = "";
  optstr_read(empty);
  EXPECT_EQ(flm_count(st.flmPaths), 1);
}

TEST_F(SettingsTest, OptionStringPortIsOneOfThePorts) {
  driver_settings& s = agdi_state().settings;
  struct kase {
    const char* text;
    debug_port port;
    int32_t error;
  };
  const kase cases[] = {
      {"setcontext --debug-port=1", PORT_JTAG, 0},
      {"setcontext --debug-port=0", PORT_SWD, 0},
      // Not a port: refused as a port is, the one in force kept.
      {"setcontext --debug-port=7", PORT_SWD, ERR_INVALID_PORT},
      {"setcontext --debug-port=2", PORT_SWD, ERR_INVALID_PORT},
      {"setcontext --debug-port=-1", PORT_SWD, ERR_INVALID_PORT},
      {"setcontext --debug-port=1 --debug-port=7", PORT_JTAG, ERR_INVALID_PORT},
      {"setcontext --debug-port=4294967297", PORT_SWD, ERR_INVALID_PORT},
      {"setcontext --debug-port=1x", PORT_SWD, ERR_INVALID_PORT},
  };
  for (const kase& k : cases) {
    errors_reset();
    s.adapter.port = PORT_SWD;
    std::string copy = k.text;
    optstr_read(copy.data());
    EXPECT_EQ(s.adapter.port, k.port) << k.text;
    EXPECT_EQ(last_error, k.error) << k.text;
  }
}

// The settings without an error code of their own keep their value when the
// text is not wholly one 32-bit number.
TEST_F(SettingsTest, OptionStringKeepsSettingsForPartNumbers) {
  agdi_state_record& st = agdi_state();
  driver_settings& s = st.settings;
  s.adapter.resetType = RESET_SYSTEM;
  s.adapter.ifCacheRom = 1;
  s.conOpt = 5;
  st.eraseMode = 1;
  st.runAfter = 0;
  st.verifyAfter = 1;
  char text[] = "setcontext --reset=4294967297 --erase=2x --cache-code=-1 --ifrun=0x1FFFFFFFF --ifverify=0.5 "
                "--con-opt=08";
  optstr_read(text);
  EXPECT_EQ(s.adapter.resetType, RESET_SYSTEM);
  EXPECT_EQ(s.adapter.ifCacheRom, 1);
  EXPECT_EQ(s.conOpt, 5u);
  EXPECT_EQ(st.eraseMode, 1u);
  EXPECT_EQ(st.runAfter, 0u);
  EXPECT_EQ(st.verifyAfter, 1u);
}

TEST_F(SettingsTest, EmptyListIsFilledFromTheDevice) {
  agdi_state_record& st = agdi_state();
  ASSERT_EQ(settings_setDevice(&st.settings, "LM3S1435"), 1);
  char text[] = "setcontext --erase=1";
  optstr_read(text);
  ASSERT_EQ(flm_count(st.flmPaths), 1);
  EXPECT_NE(std::string(st.flmPaths[0]).find("lm3s_96k_algo.elf"), std::string::npos);
  // The device's reset kind replaces "as the device says".
  EXPECT_EQ(st.settings.adapter.resetType, RESET_SYSTEM);
}

TEST_F(SettingsTest, AdapterChoosesItsPort) {
  driver_settings& s = agdi_state().settings;
  // Same name: clock and port stay.
  s.adapter.clock = 123;
  EXPECT_EQ(settings_setAdapter(&s, "ZulinkEx"), 1);
  EXPECT_EQ(s.adapter.clock, 123u);
  // A JTAG-only adapter moves the port to JTAG and takes its clock.
  EXPECT_EQ(settings_setAdapter(&s, "Zulink"), 1);
  EXPECT_EQ(s.adapter.port, PORT_JTAG);
  // Back on the adapter with both ports JTAG stays.
  EXPECT_EQ(settings_setAdapter(&s, "ZulinkEx"), 1);
  EXPECT_EQ(s.adapter.port, PORT_JTAG);
  EXPECT_EQ(s.adapter.clock, 1000000u);
  // An unknown name stays stored, with error 1.
  EXPECT_EQ(settings_setAdapter(&s, "Mar-Lin"), 0);
  EXPECT_STREQ(s.adapter.adapterName, "Mar-Lin");
  EXPECT_EQ(last_error, ERR_INVALID_ADAPTER_NAME);
  // A port the adapter lacks is refused and the port kept.
  errors_reset();
  EXPECT_EQ(settings_setAdapter(&s, "Zulink"), 1);
  EXPECT_EQ(settings_setPort(&s, PORT_SWD), 0);
  EXPECT_EQ(last_error, ERR_INVALID_PORT);
  EXPECT_EQ(s.adapter.port, PORT_JTAG);
}

TEST_F(SettingsTest, DeviceNamesAndOpening) {
  driver_settings& s = agdi_state().settings;
  EXPECT_EQ(settings_open(&s), nullptr);
  EXPECT_EQ(last_error, ERR_DEVICE_NOT_FOUND);
  errors_reset();
  EXPECT_EQ(settings_setDevice(&s, "LM3S/1435"), 0);
  EXPECT_STREQ(s.adapter.deviceName, "LM3Sx1435");
  EXPECT_EQ(s.device, nullptr);
  EXPECT_EQ(settings_setDevice(&s, ""), 0);
  ASSERT_EQ(settings_setDevice(&s, "LM3S1435"), 1);
  ASSERT_NE(s.device, nullptr);
  s.adapter.adapterName[0] = '\0';
  errors_reset();
  EXPECT_EQ(settings_open(&s), nullptr);
  EXPECT_EQ(last_error, ERR_INVALID_ADAPTER_NAME);
  errors_reset();
  std::strcpy(s.adapter.adapterName, "JTAGkey-unknown");
  EXPECT_EQ(settings_open(&s), nullptr);
  EXPECT_EQ(last_error, ERR_ARCH_NOT_SUPPORTED);
}

TEST_F(SettingsTest, FlmListAddAndRemove) {
  flm_list list{};
  EXPECT_EQ(flm_add(list, std::string(FLM_PATH_SIZE, 'a').c_str()), 0);  // would be cut
  for (int i = 0; i < FLM_MAX; ++i) EXPECT_EQ(flm_add(list, ("p" + std::to_string(i)).c_str()), 1);
  EXPECT_EQ(flm_add(list, "one more"), 0);
  EXPECT_EQ(flm_remove(list, "P0"), 1);  // letter case does not count
  EXPECT_STREQ(list[0], "p1");
  EXPECT_STREQ(list[8], "p9");
  EXPECT_STREQ(list[9], "");
  EXPECT_EQ(flm_remove(list, "p0"), 0);
  char buf[16];
  optstr_write(buf, sizeof buf);
  EXPECT_EQ(std::strlen(buf), sizeof buf - 1);
}

}  // namespace
}  // namespace agdi_test

namespace agdi_test {
namespace {

TEST_F(SettingsTest, AmontecGoesByThisDriversName) {
  // Both registries know Amontec's adapter as "JTAGkey" in this driver.
  EXPECT_NE(uplevel_find("JTAGkey", "Cortex-M3"), nullptr);
  EXPECT_EQ(uplevel_find("Amontec-JTAGkey", "Cortex-M3"), nullptr);
  EXPECT_NE(lowlevel_find("Cortex-M3", "JTAGkey", PORT_JTAG), nullptr);
  EXPECT_EQ(lowlevel_find("Cortex-M3", "Amontec-JTAGkey", PORT_JTAG), nullptr);
  driver_settings& s = agdi_state().settings;
  ASSERT_EQ(settings_setDevice(&s, "LM3S1435"), 1);
  EXPECT_EQ(settings_setAdapter(&s, "JTAGkey"), 1);
  EXPECT_NE(settings_open(&s), nullptr);
}

}  // namespace
}  // namespace agdi_test
