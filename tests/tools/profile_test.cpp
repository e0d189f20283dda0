#include "platform/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tool_run.h"

namespace {

using tools_test::read_all;
using tools_test::test_dir;
using tools_test::write_all;

std::string get(const char* section, const char* key, const char* def, const std::string& path,
                size_t size = 256) {
  std::string buf(size, '#');
  size_t n = platform::profile::get_string(section, key, def, buf.data(), size, path.c_str());
  EXPECT_EQ(buf[n], '\0');
  return buf.substr(0, n);
}

const char kSample[] =
    "; uVision settings\r\n"
    "[UV2]\r\n"
    "ORGANIZATION=\"Acme\"\r\n"
    "\r\n"
    "[ARMADS]\r\n"
    "  Path = C:\\Keil\\ARM  \r\n"
    "TDRV0=BIN\\UL2CM3.DLL(\"ULINK2\")\r\n"
    "Quoted='a b'\r\n"
    "Plain line without equals\r\n"
    ";TDRV9=commented out\r\n"
    "\r\n"
    "[armads]\r\n"
    "Late=second section\r\n";

TEST(Profile, ReadsByProfileRules) {
  const std::string path = (test_dir() / "TOOLS.INI").string();
  write_all(path, kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"ARMADS", "PATH", "C:\\Keil\\ARM"},   // case-insensitive key, blanks trimmed
      {"armads", "tdrv0", "BIN\\UL2CM3.DLL(\"ULINK2\")"},
      {" ArmAds ", "Quoted", "a b"},         // one pair of quotes stripped
      {"UV2", "ORGANIZATION", "Acme"},
      {"ARMADS", "Late", "second section"},  // a repeated section still counts
      {"ARMADS", "TDRV9", "dflt"},           // comments are not entries
      {"ARMADS", "Plain line without equals", "dflt"},
      {"ARM", "Path", "dflt"},               // no such section
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(get(c.section, c.key, "dflt", path), c.expected);
  }
  EXPECT_EQ(get("ARMADS", "nothing", nullptr, path), "");
  EXPECT_EQ(get("ARMADS", "Path", "dflt", path + ".missing"), "dflt");
}

TEST(Profile, LongValueIsCutToTheBuffer) {
  const std::string path = (test_dir() / "TOOLS.INI").string();
  write_all(path, "[S]\nK=0123456789\n");
  EXPECT_EQ(get("S", "K", "", path, 5), "0123");
  EXPECT_EQ(get("S", "K", "", path, 11), "0123456789");
  EXPECT_EQ(get("S", "missing", "defaulttext", path, 4), "def");
}

TEST(Profile, WritesChangeOnlyTheirLine) {
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;  // null deletes
    const char* after;
  };
  const Case cases[] = {
      {"replace keeps key spelling and line end", "[A]\r\n  Key = old \r\nX=1\r\n", "a", "KEY", "new",
       "[A]\r\nKey=new\r\nX=1\r\n"},
      {"new key after the section's last line", "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n", "A", "Z", "3",
       "[A]\r\nX=1\r\nZ=3\r\n\r\n[B]\r\nY=2\r\n"},
      {"new key into the first of two sections", "[A]\nX=1\n[B]\n[A]\nW=0\n", "A", "Z", "3",
       "[A]\nX=1\nZ=3\n[B]\n[A]\nW=0\n"},
      {"new key at a last line without an end", "[A]\nX=1", "A", "Z", "3", "[A]\nX=1\nZ=3\n"},
      {"new section at the end", "; c\r\n[A]\r\nX=1\r\n", "B", "K", "v", "; c\r\n[A]\r\nX=1\r\n[B]\r\nK=v\r\n"},
      {"new section after a last line without an end", "[A]\nX=1", "B", "K", "v", "[A]\nX=1\n[B]\nK=v\n"},
      {"delete removes exactly one line", "[A]\r\nX=1\r\nY=2\r\n[B]\r\nX=1\r\n", "a", "x", nullptr,
       "[A]\r\nY=2\r\n[B]\r\nX=1\r\n"},
      {"delete of a missing key", "[A]\r\nX=1\r\n", "A", "Q", nullptr, "[A]\r\nX=1\r\n"},
      {"empty value", "[A]\nX=1\n", "A", "X", "", "[A]\nX=\n"},
  };
  const std::filesystem::path dir = test_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "f.ini").string();
    write_all(path, c.before);
    EXPECT_NE(platform::profile::write_string(c.section, c.key, c.value, path.c_str()), 0);
    EXPECT_EQ(read_all(path), c.after);
  }
}

TEST(Profile, WriteCreatesAMissingFileButNotForADelete) {
  const std::filesystem::path dir = test_dir();
  const std::string path = (dir / "new.ini").string();
  EXPECT_NE(platform::profile::write_string("ARM", "TDRV0", nullptr, path.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(platform::profile::write_string("ARM", "TDRV0", "x.dll", path.c_str()), 0);
  EXPECT_EQ(read_all(path), "[ARM]\r\nTDRV0=x.dll\r\n");
}

TEST(Profile, RefusedWritesLeaveTheFileAlone) {
  const std::filesystem::path dir = test_dir();
  const std::string path = (dir / "f.ini").string();
  write_all(path, "[A]\nX=1\n");
  EXPECT_EQ(platform::profile::write_string("A", "X", "1\n[B]\nY=2", path.c_str()), 0);
  EXPECT_EQ(platform::profile::write_string("A", nullptr, "1", path.c_str()), 0);
  EXPECT_EQ(platform::profile::write_string(nullptr, "X", "1", path.c_str()), 0);
  EXPECT_EQ(read_all(path), "[A]\nX=1\n");
  // A folder is not a file, and a file in a missing folder cannot be made.
  EXPECT_EQ(platform::profile::write_string("A", "X", "2", dir.c_str()), 0);
  EXPECT_EQ(platform::profile::write_string("A", "X", "2", (dir / "no" / "f.ini").c_str()), 0);
}

}  // namespace
