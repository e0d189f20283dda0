// cfgxml run as a process on small global.xml files.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lowlevel/devdb/toolkit_config.h"
#include "tool_run.h"

namespace {

using tools_test::read_all;
using tools_test::run_tool;
using tools_test::test_dir;
using tools_test::write_all;

// In the layout the XML library writes, so that untouched parts compare byte for byte.
std::string global_xml(const std::string& kit, const std::string& config, const std::string& flash) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "<!-- Toolkit folders -->\n"
         "<GlobalConfig version=\"1\">\n"
         "    <TOOLKIT_DIR>" + kit + "</TOOLKIT_DIR>\n"
         "    <TOOLKIT_CONFIG_DIR>" + config + "</TOOLKIT_CONFIG_DIR>\n"
         "    <!-- set by the installer -->\n"
         "    <TOOLKIT_FLASH_DIR kind=\"flash\">" + flash + "</TOOLKIT_FLASH_DIR>\n"
         "    <Extra name=\"x\">keep  two &amp; blanks</Extra>\n"
         "</GlobalConfig>\n";
}

const std::vector<std::string> kAllFolders = {"-g", "global.xml", "-k", "/opt/tarvex", "-c", "/opt/tarvex/config",
                                              "-f", "/opt/tarvex/flash"};

TEST(CfgXml, WritesTheThreeFoldersAndKeepsTheRest) {
  const std::filesystem::path dir = test_dir();
  write_all(dir / "global.xml", global_xml("notset", "notset", "notset"));
  const auto r = run_tool("cfgxml", kAllFolders, dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_all(dir / "global.xml"), global_xml("/opt/tarvex", "/opt/tarvex/config", "/opt/tarvex/flash"));
}

// A cut-off character after the document is no part of it: the file is read
// within its bytes and written without it.
TEST(CfgXml, CutOffCharacterAfterTheDocumentIsDropped) {
  const std::filesystem::path dir = test_dir();
  write_all(dir / "global.xml", global_xml("notset", "notset", "notset") + "\xF0\x9F\x98");
  const auto r = run_tool("cfgxml", kAllFolders, dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_all(dir / "global.xml"), global_xml("/opt/tarvex", "/opt/tarvex/config", "/opt/tarvex/flash"));
}

// What the tool writes is what the toolkit reads, special characters included.
TEST(CfgXml, TheToolkitReadsTheWrittenFolders) {
  const std::filesystem::path dir = test_dir();
  write_all(dir / "global.xml", global_xml("notset", "notset", "notset"));
  const std::string kit = "/opt/R&D <tools>";
  run_tool("cfgxml", {"-g", "global.xml", "-k", kit, "-c", kit + "/config", "-f", kit + "/flash"}, dir);
  config_reset();
  ASSERT_EQ(config_loadFrom((dir / "global.xml").c_str()), 1);
  EXPECT_EQ(std::string(config_get()->toolkitDir), kit);
  EXPECT_EQ(std::string(config_get()->configDir), kit + "/config");
  EXPECT_EQ(std::string(config_get()->flashDir), kit + "/flash");
  config_reset();
}

TEST(CfgXml, OptionsLastOneWinsAndOmittedOnesEmpty) {
  const std::filesystem::path dir = test_dir();
  write_all(dir / "global.xml", global_xml("a", "b", "c"));
  const auto r = run_tool("cfgxml", {"--global", "global.xml", "--kit", "/x", "-k", "/y & z", "--flash", "/f"}, dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_all(dir / "global.xml"), global_xml("/y &amp; z", "", "/f"));
}

TEST(CfgXml, HelpPrintsUsageAndStillWrites) {
  const std::filesystem::path dir = test_dir();
  write_all(dir / "global.xml", global_xml("notset", "notset", "notset"));
  std::vector<std::string> args = {"-h"};
  args.insert(args.end(), kAllFolders.begin(), kAllFolders.end());
  const auto r = run_tool("cfgxml", args, dir);
  EXPECT_EQ(r.out,
            "cfgxml\nusage:\n"
            "    -g:file  target xml file EG: -g c:\\global.xml\n"
            "    -k:path  tools kit dir   EG: -k c:\\mypath\n"
            "    -c:path  config dir      EG: -c c:\\mypath\n"
            "    -f:path  flash dir       EG: -f c:\\mypath\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_all(dir / "global.xml"), global_xml("/opt/tarvex", "/opt/tarvex/config", "/opt/tarvex/flash"));
}

TEST(CfgXml, FilesItCannotUseStayAsTheyAre) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::vector<std::string> args;
  };
  // Nested deeper than the stack of a recursive parser bears.
  std::string deep = "<GlobalConfig>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  deep += "<TOOLKIT_DIR>a</TOOLKIT_DIR></GlobalConfig>\n";
  const Case cases[] = {
      {"no -g", "<GlobalConfig><TOOLKIT_DIR>a</TOOLKIT_DIR></GlobalConfig>", {"-k", "/x"}},
      {"missing file", std::nullopt, kAllFolders},
      {"not well-formed", "<GlobalConfig><TOOLKIT_DIR>a</GlobalConfig>\n", kAllFolders},
      {"no GlobalConfig", "<?xml version=\"1.0\" ?>\n<Config>\n    <TOOLKIT_DIR>a</TOOLKIT_DIR>\n</Config>\n",
       kAllFolders},
      {"empty file", "", kAllFolders},
      {"nested too deep", deep, kAllFolders},
      {"cut off in a UTF-8 character", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlobalConfig><TOOLKIT_DIR>a\xE2",
       kAllFolders},
  };
  const std::filesystem::path dir = test_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "global.xml");
    if (c.content) write_all(dir / "global.xml", *c.content);
    const auto r = run_tool("cfgxml", c.args, dir);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    if (c.content) {
      EXPECT_TRUE(read_all(dir / "global.xml") == *c.content) << "file changed";
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "global.xml"));
    }
  }
}

TEST(CfgXml, OddElementsBecomeJustTheFolder) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string head = "<?xml version=\"1.0\" ?>\n<GlobalConfig>\n";
  const std::string kit = "    <TOOLKIT_DIR>/k</TOOLKIT_DIR>\n";
  const std::string config = "    <TOOLKIT_CONFIG_DIR>/c</TOOLKIT_CONFIG_DIR>\n";
  const std::string flash = "    <TOOLKIT_FLASH_DIR>/f</TOOLKIT_FLASH_DIR>\n";
  const std::string tail = "</GlobalConfig>\n";
  const Case cases[] = {
      {"all three missing", head + tail, head + kit + config + flash + tail},
      {"one missing", head + flash + kit + tail, head + flash + kit + config + tail},
      {"empty elements", head + "    <TOOLKIT_DIR />\n    <TOOLKIT_CONFIG_DIR></TOOLKIT_CONFIG_DIR>\n" + flash + tail,
       head + kit + config + flash + tail},
      // Replacing only the first child would leave the old text behind the new one.
      {"comment or element before the old text",
       head + "    <TOOLKIT_DIR><!-- old -->/old/kit</TOOLKIT_DIR>\n" +
           "    <TOOLKIT_CONFIG_DIR><sub>x</sub>/old/config</TOOLKIT_CONFIG_DIR>\n" + flash + tail,
       head + kit + config + flash + tail},
  };
  const std::filesystem::path dir = test_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(dir / "global.xml", c.before);
    const auto r = run_tool("cfgxml", {"-g", "global.xml", "-k", "/k", "-c", "/c", "-f", "/f"}, dir);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_all(dir / "global.xml"), c.after);
  }
}

}  // namespace
