#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lowlevel/fileio/ini_file.h"
#include "test_files.h"

namespace {

using base_test::read_text;
using base_test::write_text;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path = base_test::fresh_dir() + "/settings.ini"; }

  std::string read(const char* section, const char* key, const char* def = "dflt") {
    char buf[64];
    ini_readString(key, path.c_str(), buf, section, sizeof buf, def);
    return buf;
  }

  std::string path;
};

TEST_F(IniFileTest, WritesNewSectionsAndKeysInTheirShape) {
  ASSERT_EQ(ini_writeString("S", "v1", "k1", path.c_str()), 1);
  EXPECT_EQ(read_text(path), "[S]\nk1=v1\n");
  ASSERT_EQ(ini_writeString("S", "v2", "k2", path.c_str()), 1);
  EXPECT_EQ(read_text(path), "[S]\nk2=v2\nk1=v1\n") << "a new key goes before the section's first line";
  ASSERT_EQ(ini_writeString("T", "v", "k", path.c_str()), 1);
  EXPECT_EQ(read_text(path), "[S]\nk2=v2\nk1=v1\n\n[T]\nk=v\n");
}

TEST_F(IniFileTest, ReplacingValueKeepsRestOfFileByteForByte) {
  write_text(path, "; settings\r\n[Main]\r\n;k=old\r\nk=old value\r\n\r\nz=1\r\n[Other]\r\nk=x\r\n");
  ASSERT_EQ(ini_writeString("Main", "new", "k", path.c_str()), 1);
  EXPECT_EQ(read_text(path), "; settings\r\n[Main]\r\n;k=old\r\nk=new\r\n\r\nz=1\r\n[Other]\r\nk=x\r\n");
}

TEST_F(IniFileTest, ReadsValuesAsWrittenAndFallsBackToDefault) {
  write_text(path,
             "[A]\n;c=comment\nk = spaced\n k2=lead\nv= both \nn=12abc\nnoequals\n=empty key\n[B]\nk=b\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"A", "v", " both "},         // nothing is trimmed
      {"A", "k ", " spaced"},       // the key holds its blank
      {"A", "k", "dflt"},           // ... so it is not found without it
      {"A", "c", "dflt"},           // comment lines are never found
      {";c", "c", "dflt"},
      {"A", "k2", "dflt"},
      {"A", "noequals", "dflt"},    // a line without '=' holds no key
      {"B", "k", "b"},
      {"C", "k", "dflt"},           // missing section
      {"A", "zzz", "dflt"},         // missing key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(read(c.section, c.key), c.value);
  }
  EXPECT_EQ(ini_readInt("n", path.c_str(), "A", -1), 12);
  EXPECT_EQ(ini_readInt("none", path.c_str(), "A", -1), -1);
  std::remove(path.c_str());
  EXPECT_EQ(read("A", "v"), "dflt") << "missing file";
  EXPECT_EQ(ini_readInt("n", path.c_str(), "A", 7), 7);
}

// Names are matched exactly: [Sectors1] is no answer for Sectors10, and a
// write to Sectors10 must not land in [Sectors1].
TEST_F(IniFileTest, SectionAndKeyNamesAreNotMatchedByPrefix) {
  write_text(path, "[Sectors1]\nSector001=1\nSector00=0\n[Sectors10]\nSector001=10\n");
  EXPECT_EQ(read("Sectors10", "Sector001"), "10");
  EXPECT_EQ(read("Sectors1", "Sector0010"), "dflt");
  EXPECT_EQ(read("Sectors", "Sector001"), "dflt");
  ASSERT_EQ(ini_writeString("Sectors10", "1", "Sector002", path.c_str()), 1);
  EXPECT_EQ(read_text(path), "[Sectors1]\nSector001=1\nSector00=0\n[Sectors10]\nSector002=1\nSector001=10\n");
  ASSERT_EQ(ini_writeString("Sectors1", "x", "Sector0", path.c_str()), 1);
  EXPECT_EQ(read("Sectors1", "Sector00"), "0");
  EXPECT_EQ(read("Sectors1", "Sector0"), "x");
}

TEST_F(IniFileTest, FilesLargerThanSixteenKilobytesStayIntact) {
  IniFile ini(path);
  for (int s = 0; s < 3; ++s) {
    ini.section = "Sectors" + std::to_string(s);
    for (int j = 0; j < 512; ++j) ASSERT_TRUE(ini.writeInt(("Sector" + std::to_string(1000 + j)).c_str(), (s + j) % 2));
  }
  EXPECT_GT(read_text(path).size(), 16u * 1024);
  for (int s = 0; s < 3; ++s) {
    ini.section = "Sectors" + std::to_string(s);
    for (int j = 0; j < 512; j += 37)
      EXPECT_EQ(ini.readString(("Sector" + std::to_string(1000 + j)).c_str(), "-1"), std::to_string((s + j) % 2));
  }
}

TEST_F(IniFileTest, HeaderOnLastLineGetsItsLineEndBeforeNewKey) {
  write_text(path, "[Dev]");
  ASSERT_EQ(ini_writeString("Dev", "v", "k", path.c_str()), 1);
  EXPECT_EQ(read_text(path), "[Dev]\nk=v\n");
}

// A new key goes at the body's start, after the blanks the reader skips there:
// the indented first line's key reads the same before and after the write.
TEST_F(IniFileTest, NewKeyKeepsTheIndentedFirstKeyReadable) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"[S]\n  a=1\n", "[S]\n  k=v\na=1\n"},
      {"[S]\r\n\t a=1\r\n[T]\n", "[S]\r\n\t k=v\na=1\r\n[T]\n"},
      {"[S]\n\n  \n a=1\n", "[S]\n\n  \n k=v\na=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    write_text(path, c.before);
    EXPECT_EQ(read("S", "a"), "1");
    ASSERT_EQ(ini_writeString("S", "v", "k", path.c_str()), 1);
    EXPECT_EQ(read_text(path), c.after);
    EXPECT_EQ(read("S", "k"), "v");
    EXPECT_EQ(read("S", "a"), "1");
  }
  // An indented first line that begins with '[' ends the section: no key goes before it.
  write_text(path, "[S]\n  [T]\nt=1\n");
  EXPECT_EQ(ini_writeString("S", "v", "k", path.c_str()), 0);
  EXPECT_EQ(read_text(path), "[S]\n  [T]\nt=1\n");
}

TEST_F(IniFileTest, ReadingStopsAtByteFF) {
  write_text(path, std::string("[A]\nk=v\n\xFF[B]\nk=b\n"));
  EXPECT_EQ(read("A", "k"), "v");
  EXPECT_EQ(read("B", "k"), "dflt");
}

TEST_F(IniFileTest, LongValuesAreCutToTheBufferAndDefaultsTerminated) {
  write_text(path, "[A]\nk=" + std::string(5000, 'v') + "\n");
  IniFile ini(path);
  ini.section = "A";
  EXPECT_EQ(ini.readString("k", "d"), std::string(INI_VALUE_MAX, 'v'));
  char small[4];
  ini_readString("none", path.c_str(), small, "A", sizeof small, "default");
  EXPECT_STREQ(small, "def");
  EXPECT_EQ(ini.readString("none", nullptr), "");
}

// A line break in a written text would start a new line, which reads back as
// a section or key the caller never wrote: such writes are refused whole.
TEST_F(IniFileTest, TextsWithLineBreaksAreRefusedAndTheFileStays) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"S", "k", "v\n[Evil]\nx=1"}, {"S", "k", "v\r\ny=2"}, {"S", "k", "v\r"},
      {"S", "k\nz", "v"},           {"S\n[T]", "k", "v"},   {"S", "k", "\n"},
  };
  const std::string before = "[S]\nk=old\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.value);
    write_text(path, before);
    EXPECT_EQ(ini_writeString(c.section, c.value, c.key, path.c_str()), 0);
    EXPECT_EQ(read_text(path), before);
    IniFile ini(path);
    ini.section = c.section;
    EXPECT_FALSE(ini.writeString(c.key, c.value));
    EXPECT_EQ(read_text(path), before);
    std::string text = before;
    EXPECT_EQ(ini_setString(text, c.section, c.key, c.value), 0);
    EXPECT_EQ(text, before);
  }
  EXPECT_EQ(read("Evil", "x"), "dflt");
  EXPECT_EQ(read("S", "k"), "old");
}

// Text after a header's ']' is the section's first line. When it begins with
// '[' it ends the section instead; a new key's line before it would move it to a
// line of its own, where it would head a section the file does not have.
TEST_F(IniFileTest, NewKeyIsRefusedWhereItWouldTurnTextIntoAHeader) {
  const std::string before = "[Debug][Device]Device=L\n[A]\na=1\n";
  write_text(path, before);
  EXPECT_EQ(read("Device", "Device"), "dflt");
  EXPECT_EQ(ini_writeString("Debug", "1", "IfPostRun", path.c_str()), 0);
  EXPECT_EQ(read_text(path), before);
  EXPECT_EQ(read("Device", "Device"), "dflt");

  write_text(path, "[Debug] a=1\n");
  ASSERT_EQ(ini_writeString("Debug", "2", "b", path.c_str()), 1);
  EXPECT_EQ(read("Debug", "a"), "1");
  EXPECT_EQ(read("Debug", "b"), "2");
}

// "[name" without its ']' heads no section, also on the file's last line: a key
// written to that section afterwards gets a header of its own once, and reads back.
TEST_F(IniFileTest, HeaderWithoutClosingBracketIsNoSection) {
  const char* files[] = {"[A]\na=1\n[Dev", "[Dev", "[Dev\nk=x\n", "[De\nv]\nk=x\n"};
  for (const char* before : files) {
    SCOPED_TRACE(before);
    write_text(path, before);
    EXPECT_EQ(read("Dev", "k"), "dflt");
    ASSERT_EQ(ini_writeString("Dev", "v", "k", path.c_str()), 1);
    EXPECT_EQ(read("Dev", "k"), "v");
    ASSERT_EQ(ini_writeString("Dev", "w", "k", path.c_str()), 1);
    ASSERT_EQ(ini_writeString("Dev", "2", "k2", path.c_str()), 1);
    EXPECT_EQ(read("Dev", "k"), "w");
    EXPECT_EQ(read("Dev", "k2"), "2");
    const std::string text = read_text(path);
    EXPECT_EQ(text.find("[Dev]"), text.rfind("[Dev]")) << "one header: " << text;
    EXPECT_EQ(text.rfind(before, 0), 0u) << "what was there stays";
  }
}

TEST_F(IniFileTest, WriteFailsWhenFileCannotBeWritten) {
  const std::string folder = path + ".d";
  write_text(folder + "/x", "");
  IniFile ini(folder);
  ini.section = "S";
  EXPECT_FALSE(ini.writeString("k", "v"));
  EXPECT_EQ(ini.readString("k", "d"), "d");
}

}  // namespace

// Reading looks at each line once, and only within it: a file of millions of
// short lines that hold no ']' or '=' is read in one pass. A search that ran
// on past the line's end would cross the rest of the text at every line: some
// 10^13 characters here, a run that never ends rather than a slow one.
TEST(IniFileScan, MillionsOfLinesWithoutBracketOrEqualsAreReadInOnePass) {
  constexpr size_t kLines = 2'000'000;
  std::string text;
  text.reserve(kLines * 5 + 64);
  for (size_t i = 0; i < kLines; ++i) text += "[h\n";  // headers without ']'
  text += "[s]\n";
  const size_t body = text.size();
  for (size_t i = 0; i < kLines; ++i) text += "k\n";  // lines without '='
  const size_t keyAt = text.size();
  text += "key=v\n";
  ini_position p{};
  ASSERT_EQ(ini_findKey(text, "s", "key", &p), INI_FOUND);
  EXPECT_EQ(p.bodyStart, body);
  EXPECT_EQ(p.keyStart, keyAt);
  EXPECT_EQ(text.substr(p.valueStart, p.lineEnd - p.valueStart), "v");
  EXPECT_EQ(ini_findKey(text, "h", "key", nullptr), INI_NO_SECTION);
  EXPECT_EQ(ini_findKey(text, "s", "k", nullptr), INI_NO_KEY);
}
