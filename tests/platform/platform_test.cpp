#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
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

namespace {

std::string files_dir() {
  char dir[] = "/tmp/tarvex-files-XXXXXX";
  return mkdtemp(dir) != nullptr ? dir : "";
}

std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

// Only a regular file is opened, and nothing waits: a FIFO has no writer here.
TEST(Files, OnlyRegularFilesAreOpened) {
  const std::string dir = files_dir();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/a.bin") << "x";
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir + "/a.bin", dir + "/link");
  struct Case {
    std::string path;
    platform::regular_file_status status;
  };
  const Case cases[] = {
      {dir + "/a.bin", platform::REGULAR_FILE_OK},          {dir + "/link", platform::REGULAR_FILE_OK},
      {dir + "/fifo", platform::REGULAR_FILE_NOT_REGULAR},  {dir, platform::REGULAR_FILE_NOT_REGULAR},
      {"/dev/null", platform::REGULAR_FILE_NOT_REGULAR},   {dir + "/missing", platform::REGULAR_FILE_OPEN_FAILED},
  };
  for (const Case& c : cases) {
    platform::regular_file_status status;
    FILE* f = platform::open_regular_file(c.path.c_str(), &status);
    EXPECT_EQ(status, c.status) << c.path;
    EXPECT_EQ(f != nullptr, c.status == platform::REGULAR_FILE_OK) << c.path;
    if (f != nullptr) {
      EXPECT_EQ(std::fgetc(f), 'x');
      std::fclose(f);
    }
  }
  std::filesystem::remove_all(dir);
}

// A whole write replaces the file a link names, keeps its permissions, and
// leaves nothing behind when it cannot be done.
TEST(Files, WholeWriteReplacesTheTargetOrNothing) {
  const std::string dir = files_dir();
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/settings.ini", link = dir + "/link.ini";
  std::ofstream(file) << "old";
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  std::filesystem::create_symlink("settings.ini", link);
  EXPECT_EQ(platform::write_file_whole(link, "new"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(file), "new");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  EXPECT_EQ(platform::write_file_whole(dir + "/none/x.ini", "x"), ENOENT);
  EXPECT_EQ(platform::write_file_whole(dir, "x"), EISDIR) << "a folder is not replaced";
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += !e.path().empty();
  EXPECT_EQ(entries, 2u) << "no temporary file stays";
  std::filesystem::remove_all(dir);
}
