#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/instance.h"
#include "platform/paths.h"

TEST(Paths, InstallDirIsCutAfterTheLaterSeparator) {
  struct Case { const char* path; const char* dir; };
  const Case cases[] = {
      {"C:\\Tools\\zuflash.exe", "C:\\Tools\\"},
      {"C:\\Tools/bin/zuflash", "C:\\Tools/bin/"},
      {"/opt/a\\b/zuflash", "/opt/a\\b/"},
      {"/opt/x/y\\zuflash", "/opt/x/y\\"},
      {"zuflash", "zuflash"},
  };
  for (const Case& c : cases) {
    platform::set_install_dir_from(c.path);
    EXPECT_STREQ(install_dir, c.dir) << c.path;
  }
}

TEST(Paths, OverlongPathIsTruncatedNotOverrun) {
  std::string longp(1000, 'a');
  longp += "/prog";
  platform::set_install_dir_from(longp);
  EXPECT_EQ(std::string(install_dir).size(), size_t{INSTALL_DIR_SIZE - 1});
}

TEST(Paths, LibraryNamesMapToSharedObjects) {
  EXPECT_EQ(platform::map_library_name("IZulinkEx.dll"), "IZulinkEx.so");
  EXPECT_EQ(platform::map_library_name("Rivet.DLL"), "Rivet.so");
  EXPECT_EQ(platform::map_library_name("libfoo.so"), "libfoo.so");
  EXPECT_EQ(platform::map_library_name("dll"), "dll");
}

TEST(Paths, AppDataFollowsXdgConfigHome) {
  const std::string base = std::string(TARVEX_TEST_TMP) + "/xdg";
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  EXPECT_EQ(platform::app_data_dir("ZuRDI"), base + "/ZuRDI/");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Clock, ManualClockMakesLongWaitsFree) {
  platform::ManualClock manual;
  platform::set_clock(&manual);
  const uint32_t t0 = platform::tick_ms();
  platform::sleep_ms(5000);
  platform::busy_wait_us(300);
  EXPECT_EQ(platform::tick_ms() - t0, 5000u);
  platform::set_clock(nullptr);
}

TEST(Instance, SecondHolderIsRefused) {
  setenv("TARVEX_INSTANCE_NS", "platform-test", 1);
  platform::InstanceLock a, b;
  ASSERT_TRUE(a.acquire("zuflash"));
  EXPECT_FALSE(b.acquire("zuflash"));
  a.release();
  EXPECT_TRUE(b.acquire("zuflash"));
  b.release();
  unlink(platform::instance_lock_path("zuflash").c_str());
  unsetenv("TARVEX_INSTANCE_NS");
}
