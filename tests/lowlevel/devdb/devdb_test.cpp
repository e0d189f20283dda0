#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/xml_file.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "platform/paths.h"
#include "test_files.h"

namespace {

using base_test::write_text;

const char* const kDebuggerM3 = R"(<?xml version="1.0"?>
<Debugger>
  <Debug>
    <Arch>Cortex-M3</Arch>
    <SWD support="true"><ExpectedID>0x2BA01477</ExpectedID><ExpectedID>1BA01477H</ExpectedID></SWD>
    <JTAG support="true">
      <TAP name="BSR" irLen="5" irIDCode="0x01"><ExpectedID>0x16410041</ExpectedID></TAP>
      <TAP name="ARM" irLen="4" irIDCode="0x0E" select="true"><ExpectedID>0x4BA00477</ExpectedID></TAP>
    </JTAG>
    <Reset>
      <HwReset support="true"/>
      <SoftSysReset support="true" select="true"/>
      <SoftVectReset support="false"/>
    </Reset>
    <SystemResetClkFreq>50000000</SystemResetClkFreq>
  </Debug>
  <MemMap>
    <Block name="Peripheral" addr="0x40000000" size="0x20000000" read="true" write="true"/>
    <Block name="PPB" addr="0xE0000000" size="0x100000" read="true" write="true" execute="false"/>
  </MemMap>
</Debugger>
)";

// A chip file naming `debugSetting`, with `blocks` inside Flash and `loaders` inside FlashLoader.
std::string chip_xml(const std::string& debugSetting, const std::string& blocks, const std::string& loaders) {
  return "<?xml version=\"1.0\"?>\n<Device>\n  <Name>SIM-M3</Name>\n  <Vendor>SimVendor</Vendor>\n"
         "  <Family>Sim</Family>\n  <DebugSetting>" + debugSetting + "</DebugSetting>\n"
         "  <Flash>" + blocks + "</Flash>\n"
         "  <Ram><Block name=\"SRAM\" addr=\"0x20000000\" size=\"0x8000\" read=\"true\" write=\"true\" execute=\"true\"/></Ram>\n"
         "  <FlashLoader>" + loaders + "</FlashLoader>\n</Device>\n";
}

const std::string kOneBlock =
    "<Block name=\"Flash\" addr=\"0\" size=\"0x18000\" read=\"true\" write=\"false\" execute=\"true\"/>";

// A toolkit folder of the test: global.xml in the install folder, a config
// folder with devices/ and debuggers/, and a flash folder.
class DevdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_reset();
    devdb_reset();
    config_reset();
    root = base_test::fresh_dir();
    configDir = root + "/config";
    flashDir = root + "/flash";
    platform::set_install_dir_from(root + "/");
    writeGlobal(root + "/kit", configDir, flashDir);
    write_text(configDir + "/debuggers/Cortex-M3.xml", kDebuggerM3);
  }
  void TearDown() override {
    devdb_reset();
    config_reset();
    errors_reset();
  }

  void writeGlobal(const std::string& kit, const std::string& config, const std::string& flash) {
    write_text(root + "/global.xml", "<GlobalConfig>\n  <TOOLKIT_DIR>" + kit + "</TOOLKIT_DIR>\n  <TOOLKIT_CONFIG_DIR>" +
                                         config + "</TOOLKIT_CONFIG_DIR>\n  <TOOLKIT_FLASH_DIR>" + flash +
                                         "</TOOLKIT_FLASH_DIR>\n</GlobalConfig>\n");
  }
  void writeChip(const std::string& relPath, const std::string& xml) { write_text(configDir + "/devices/" + relPath, xml); }
  void writeDebugger(const std::string& name, const std::string& xml) { write_text(configDir + "/debuggers/" + name, xml); }
  void loadGlobal() { ASSERT_EQ(config_loadGlobal(), 1); }

  static void expectEmptyRecord() {
    const device_info* d = device_get();
    EXPECT_EQ(d->name, nullptr);
    EXPECT_EQ(d->vendor, nullptr);
    EXPECT_EQ(d->family, nullptr);
    EXPECT_EQ(d->debugSetting, nullptr);
    EXPECT_EQ(d->flashCount, 0);
    EXPECT_EQ(d->flashBlocks, nullptr);
    EXPECT_EQ(d->ramCount, 0);
    EXPECT_EQ(d->ramBlocks, nullptr);
    EXPECT_EQ(d->memMapCount, 0);
    EXPECT_EQ(d->memMapBlocks, nullptr);
    EXPECT_EQ(d->loaderCount, 0);
    EXPECT_EQ(d->loaderPaths, nullptr);
    EXPECT_EQ(device_isLoaded(), 0);
  }

  std::string root, configDir, flashDir;
};

TEST_F(DevdbTest, GlobalConfigReadsThreeFolders) {
  ASSERT_EQ(config_loadGlobal(), 1);
  EXPECT_EQ(std::string(config_get()->toolkitDir), root + "/kit");
  EXPECT_EQ(std::string(config_get()->configDir), configDir);
  EXPECT_EQ(std::string(config_get()->flashDir), flashDir);
}

TEST_F(DevdbTest, GlobalConfigFailures) {
  struct Case {
    const char* what;
    std::string text;  // empty: no file
  };
  const std::string longPath = "/" + std::string(300, 'p');
  const Case cases[] = {
      {"missing file", ""},
      {"not XML", "<GlobalConfig><TOOLKIT_DIR>/a</GlobalConfig"},
      {"wrong root", "<Global><TOOLKIT_DIR>/a</TOOLKIT_DIR></Global>"},
      {"element missing",
       "<GlobalConfig><TOOLKIT_DIR>/a</TOOLKIT_DIR><TOOLKIT_FLASH_DIR>/c</TOOLKIT_FLASH_DIR></GlobalConfig>"},
      {"empty element",
       "<GlobalConfig><TOOLKIT_DIR>/a</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR/>"
       "<TOOLKIT_FLASH_DIR>/c</TOOLKIT_FLASH_DIR></GlobalConfig>"},
      {"folder too long",
       "<GlobalConfig><TOOLKIT_DIR>/a</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR>" + longPath +
           "</TOOLKIT_CONFIG_DIR><TOOLKIT_FLASH_DIR>/c</TOOLKIT_FLASH_DIR></GlobalConfig>"},
      {"over-long file",
       "<GlobalConfig><TOOLKIT_DIR>/a</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR>/b</TOOLKIT_CONFIG_DIR>"
       "<TOOLKIT_FLASH_DIR>/c</TOOLKIT_FLASH_DIR>" + std::string(2 << 20, ' ') + "</GlobalConfig>"},
      {"truncated file", "<GlobalConfig><TOOLKIT_DIR>/a</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR>/b</TOOLKIT_CONF"},
      {"not set",
       "<GlobalConfig><TOOLKIT_DIR>/a</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR>notset</TOOLKIT_CONFIG_DIR>"
       "<TOOLKIT_FLASH_DIR>/c</TOOLKIT_FLASH_DIR></GlobalConfig>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((root + "/global.xml").c_str());
    if (!c.text.empty()) write_text(root + "/global.xml", c.text);
    EXPECT_EQ(config_loadGlobal(), 0);
    EXPECT_EQ(config_get()->flashDir[0], '\0');
  }
  EXPECT_EQ(last_error, 0) << "loading the folders raises nothing itself";
}

TEST_F(DevdbTest, NotsetFlashFolderFailsAfterOtherFoldersWereCopied) {
  writeGlobal("/kit", "/cfg", "notset");
  EXPECT_EQ(config_loadGlobal(), 0);
  EXPECT_STREQ(config_get()->toolkitDir, "/kit");
  EXPECT_STREQ(config_get()->configDir, "/cfg");
}

TEST_F(DevdbTest, LoadsChipAndDebuggerIntoRecord) {
  // Found below a vendor sub-folder, with another file-name case, through a
  // Windows-style path; the second flash element has another name but counts.
  writeChip("SimVendor/sub/sim-m3-96k.XML",
            chip_xml("$TOOLKIT_CONFIG_DIR$\\debuggers\\Cortex-M3.xml",
                     kOneBlock + "<Bank name=\"Info\" addr=\"0x400FE000\" size=\"zz\" read=\"true\"/>" + kOneBlock,
                     "<loader>$TOOLKIT_FLASH_DIR$/a_algo.elf</loader><other>$TOOLKIT_FLASH_DIR$/b/$TOOLKIT_FLASH_DIR$.elf</other>"));
  loadGlobal();
  ASSERT_EQ(device_load("SIM-M3-96K"), 1) << last_error;
  EXPECT_EQ(device_isLoaded(), 1);
  const device_info* d = device_get();
  EXPECT_STREQ(d->name, "SIM-M3");
  EXPECT_STREQ(d->vendor, "SimVendor");
  EXPECT_STREQ(d->family, "Sim");

  ASSERT_EQ(d->flashCount, 3);
  EXPECT_STREQ(d->flashBlocks[0].name, "Flash");
  EXPECT_EQ(d->flashBlocks[0].size, 0x18000u);
  EXPECT_EQ(d->flashBlocks[0].flags, MEM_READ | MEM_EXECUTE);
  EXPECT_EQ(d->flashBlocks[1].addr, 0x400FE000u);
  EXPECT_EQ(d->flashBlocks[1].size, 0u) << "a number that does not parse counts as 0";
  ASSERT_EQ(d->ramCount, 1);
  EXPECT_EQ(d->ramBlocks[0].addr, 0x20000000u);
  EXPECT_EQ(d->ramBlocks[0].flags, MEM_READ | MEM_WRITE | MEM_EXECUTE);

  ASSERT_EQ(d->loaderCount, 2);
  EXPECT_EQ(std::string(d->loaderPaths[0]), flashDir + "/a_algo.elf");
  EXPECT_EQ(std::string(d->loaderPaths[1]), flashDir + "/b/" + flashDir + ".elf");

  const debug_setting* s = d->debugSetting;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->reserved, 0);
  EXPECT_STREQ(s->arch, "Cortex-M3");
  EXPECT_EQ(s->resetType, RESET_SYSTEM);
  EXPECT_EQ(s->hwResetSupported, 1);
  EXPECT_EQ(s->softSysResetSupported, 1);
  EXPECT_EQ(s->softVectResetSupported, 0);
  EXPECT_EQ(s->systemResetClkFreq, 50000000u);

  ASSERT_EQ(s->swd->supported, 1);
  ASSERT_EQ(s->swd->expectedIdCount, 2);
  EXPECT_EQ(s->swd->expectedIds[0], 0x2BA01477u);
  EXPECT_EQ(s->swd->expectedIds[1], 0x1BA01477u);

  const jtag_setting* j = s->jtag;
  ASSERT_EQ(j->supported, 1);
  ASSERT_EQ(j->tapCount, 2);
  EXPECT_EQ(j->selected, 1);
  const tap_info* t = j->taps;
  EXPECT_STREQ(t->name, "BSR");
  EXPECT_EQ(t->index, 0);
  EXPECT_EQ(t->irLen, 5u);
  ASSERT_EQ(t->next, &j->taps[1]);
  t = t->next;
  EXPECT_EQ(t->index, 1);
  EXPECT_EQ(t->irLen, 4u);
  EXPECT_EQ(t->irIdCode, 0x0Eu);
  ASSERT_EQ(t->expectedIdCount, 1);
  EXPECT_EQ(t->expectedIds[0], 0x4BA00477u);
  EXPECT_EQ(t->next, nullptr);

  ASSERT_EQ(d->memMapCount, 2);
  EXPECT_EQ(d->memMapBlocks[1].addr, 0xE0000000u);
  EXPECT_EQ(d->memMapBlocks[0].flags, MEM_READ | MEM_WRITE);
  EXPECT_EQ(d->memMapBlocks[2].name, nullptr);
  EXPECT_EQ(d->memMapBlocks[2].size, 0u);
  EXPECT_EQ(last_error, 0);
}

TEST_F(DevdbTest, ResetAndTapSelection) {
  struct Case {
    const char* what;
    const char* reset;
    const char* taps;
    reset_type resetType;
    int32_t selected;
  };
  const Case cases[] = {
      {"hardware and system both select: the later decides",
       "<HwReset support=\"true\" select=\"true\"/><SoftSysReset support=\"true\" select=\"true\"/>"
       "<SoftVectReset support=\"true\"/>",
       "<TAP irLen=\"4\"/>", RESET_SYSTEM, 0},
      {"select=\"false\" still selects its reset",
       "<HwReset support=\"true\"/><SoftSysReset support=\"true\"/><SoftVectReset support=\"true\" select=\"false\"/>",
       "<TAP irLen=\"4\"/>", RESET_VECTOR, 0},
      {"no select: hardware",
       "<HwReset support=\"true\"/>", "<TAP irLen=\"4\" select=\"false\"/><TAP irLen=\"4\" select=\"false\"/>",
       RESET_HARDWARE, 0},
      {"the last selected TAP wins",
       "", "<TAP irLen=\"4\" select=\"true\"/><TAP irLen=\"4\" select=\"true\"/><TAP irLen=\"4\"/>", RESET_HARDWARE, 1},
  };
  writeChip("c.xml", chip_xml("$TOOLKIT_CONFIG_DIR$/debuggers/sel.xml", kOneBlock, ""));
  loadGlobal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeDebugger("sel.xml", std::string("<Debugger><Debug><JTAG support=\"true\">") + c.taps + "</JTAG><Reset>" +
                                 c.reset + "</Reset></Debug></Debugger>");
    ASSERT_EQ(device_load("c"), 1) << last_error;
    EXPECT_EQ(device_get()->debugSetting->resetType, c.resetType);
    EXPECT_EQ(device_get()->debugSetting->jtag->selected, c.selected);
  }
}

TEST_F(DevdbTest, PortWithoutSupportReadsNoIdsAndBothRecordsExist) {
  writeDebugger("m0.xml",
                "<Debugger><Debug><Arch>Cortex-M0</Arch><SWD support=\"true\"><ExpectedID>0x0BB11477</ExpectedID></SWD>"
                "<JTAG support=\"false\"><TAP irLen=\"4\"><ExpectedID>1</ExpectedID></TAP></JTAG></Debug></Debugger>");
  writeChip("m0.xml", chip_xml("$TOOLKIT_CONFIG_DIR$/debuggers/m0.xml", kOneBlock, ""));
  loadGlobal();
  ASSERT_EQ(device_load("m0"), 1) << last_error;
  const debug_setting* s = device_get()->debugSetting;
  ASSERT_NE(s->jtag, nullptr);
  EXPECT_EQ(s->jtag->supported, 0);
  EXPECT_EQ(s->jtag->tapCount, 0);
  EXPECT_EQ(s->jtag->taps, nullptr);
  EXPECT_EQ(s->swd->expectedIdCount, 1);
  EXPECT_EQ(device_get()->loaderCount, 0);
  EXPECT_EQ(device_get()->memMapCount, 0);
  ASSERT_NE(device_get()->memMapBlocks, nullptr) << "the zero entry is always there";
}

TEST_F(DevdbTest, FlashBlockCountFollowsElements) {
  loadGlobal();
  for (int n : {3, 5}) {
    SCOPED_TRACE(n);
    std::string blocks;
    for (int i = 0; i < n; ++i) blocks += kOneBlock;
    writeChip("blk.xml", chip_xml("$TOOLKIT_CONFIG_DIR$/debuggers/Cortex-M3.xml", blocks, ""));
    ASSERT_EQ(device_load("blk"), 1);
    EXPECT_EQ(device_get()->flashCount, n);
  }
}

// Every failure raises its code, keeps an earlier one, and leaves an empty
// record: a record is either fully loaded or all zero.
TEST_F(DevdbTest, BadChipsGiveTheirCodeAndLeaveNoHalfLoadedRecord) {
  const std::string m3 = "$TOOLKIT_CONFIG_DIR$/debuggers/Cortex-M3.xml";
  const std::string tooLong = "<loader>$TOOLKIT_FLASH_DIR$/" + std::string(300, 'x') + "</loader>";
  std::string manyIds;
  for (int i = 0; i < 256; ++i) manyIds += "<ExpectedID>1</ExpectedID>";
  struct Case {
    const char* what;
    const char* chip;  // name passed to device_load
    std::string chipXml;  // written as bad.xml unless empty
    std::string debuggerXml;  // written as bad-dbg.xml unless empty
    int32_t code;
  };
  const std::string badDbg = "$TOOLKIT_CONFIG_DIR$/debuggers/bad-dbg.xml";
  const Case cases[] = {
      {"no name", nullptr, "", "", ERR_BAD_DEVICE_NAME},
      {"empty name", "", "", "", ERR_BAD_DEVICE_NAME},
      {"name too long for the database", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234567890", "", "", ERR_BAD_DEVICE_NAME},
      {"name with a folder", "../config/bad", chip_xml(m3, kOneBlock, ""), "", ERR_BAD_DEVICE_NAME},
      {"file missing", "nochip", "", "", ERR_DEVICE_XML_NOT_FOUND},
      {"not XML", "bad", "<Device><Name>x</Device>", "", ERR_DEVICE_XML_NOT_FOUND},
      {"wrong root", "bad", "<Chip><DebugSetting>" + m3 + "</DebugSetting></Chip>", "", ERR_DEVICE_XML_BAD},
      {"no DebugSetting", "bad", "<Device><Name>x</Name></Device>", "", ERR_DEBUG_SETTING},
      {"empty DebugSetting", "bad", "<Device><DebugSetting></DebugSetting></Device>", "", ERR_DEBUG_SETTING},
      {"DebugSetting too long", "bad",
       "<Device><DebugSetting>$TOOLKIT_CONFIG_DIR$/" + std::string(300, 'd') + "</DebugSetting></Device>", "",
       ERR_DEBUG_SETTING},
      {"debugger file missing", "bad", chip_xml("$TOOLKIT_CONFIG_DIR$/debuggers/none.xml", kOneBlock, ""), "",
       ERR_DEBUG_SETTING},
      {"debugger not XML", "bad", chip_xml(badDbg, kOneBlock, ""), "<Debugger><Debug>", ERR_DEBUG_SETTING},
      {"debugger without Debug", "bad", chip_xml(badDbg, kOneBlock, ""), "<Debugger><MemMap/></Debugger>",
       ERR_DEBUG_SETTING},
      {"TAP irLen 9", "bad", chip_xml(badDbg, kOneBlock, ""),
       "<Debugger><Debug><JTAG support=\"true\"><TAP irLen=\"9\"/></JTAG></Debug></Debugger>", ERR_DEBUG_SETTING},
      {"ExpectedID without text", "bad", chip_xml(badDbg, kOneBlock, ""),
       "<Debugger><Debug><SWD support=\"true\"><ExpectedID/></SWD></Debug></Debugger>", ERR_DEBUG_SETTING},
      {"256 ExpectedIDs", "bad", chip_xml(badDbg, kOneBlock, ""),
       "<Debugger><Debug><SWD support=\"true\">" + manyIds + "</SWD></Debug></Debugger>", ERR_DEBUG_SETTING},
      {"loader path too long", "bad", chip_xml(m3, kOneBlock, tooLong), "", ERR_DEVICE_XML_BAD},
      {"loader without text", "bad", chip_xml(m3, kOneBlock, "<loader/>"), "", ERR_DEVICE_XML_BAD},
  };
  loadGlobal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((configDir + "/devices/bad.xml").c_str());
    if (!c.chipXml.empty()) writeChip("bad.xml", c.chipXml);
    if (!c.debuggerXml.empty()) writeDebugger("bad-dbg.xml", c.debuggerXml);
    // A good device first, so that a failure must also drop it.
    writeChip("good.xml", chip_xml(m3, kOneBlock, ""));
    ASSERT_EQ(device_load("good"), 1);
    errors_reset();
    EXPECT_EQ(device_load(c.chip), 0);
    EXPECT_EQ(last_error, c.code);
    expectEmptyRecord();
    last_error = ERR_GLOBAL_CONFIG;
    EXPECT_EQ(device_load(c.chip), 0);
    EXPECT_EQ(last_error, ERR_GLOBAL_CONFIG);
    errors_reset();
  }
}

TEST_F(DevdbTest, HostileFilesAreRefusedWithoutHarm) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  std::string huge = "<Device><Name>" + std::string(2 << 20, 'n') + "</Name></Device>";
  loadGlobal();
  for (const std::string* text : {&deep, &huge}) {
    writeChip("hostile.xml", *text);
    errors_reset();
    EXPECT_EQ(device_load("hostile"), 0);
    EXPECT_EQ(last_error, ERR_DEVICE_XML_NOT_FOUND);
    expectEmptyRecord();
  }
}

// Chip, debugger and global files that declare UTF-8 and end in a cut-off
// character are read within their own bytes (under the sanitizers: no read
// past them): whole documents before the cut load, documents cut short do not.
TEST_F(DevdbTest, FilesEndingInACutOffCharacter) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string chip = chip_xml("$TOOLKIT_CONFIG_DIR$/debuggers/cut-dbg.xml", kOneBlock, "");
  const std::string chipBody = chip.substr(chip.find("<Device>"));
  const std::string debugger = std::string(kDebuggerM3).substr(std::string(kDebuggerM3).find("<Debugger>"));
  for (const char* cut : {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xF0"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(cut)));
    writeGlobal(root + "/kit", configDir, flashDir);
    struct Case {
      const char* what;
      std::string chip, debugger;
      int result;
    };
    const Case cases[] = {
        {"after the root", decl + chipBody + cut, decl + debugger + cut, 1},
        {"chip file cut in a text", decl + chipBody.substr(0, chipBody.find("M3</Name>")) + cut, decl + debugger, 0},
        {"debugger file cut in a text", decl + chipBody, decl + debugger.substr(0, debugger.find("M3</Arch>")) + cut, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      writeChip("cut.xml", c.chip);
      writeDebugger("cut-dbg.xml", c.debugger);
      devdb_reset();
      config_reset();
      loadGlobal();
      errors_reset();
      EXPECT_EQ(device_load("cut"), c.result);
      if (c.result == 1) {
        EXPECT_STREQ(device_get()->name, "SIM-M3");
      }
    }
    const std::string global = decl + "<GlobalConfig>\n  <TOOLKIT_DIR>" + root + "/kit</TOOLKIT_DIR>\n  <TOOLKIT_CONFIG_DIR>" +
                               configDir + "</TOOLKIT_CONFIG_DIR>\n  <TOOLKIT_FLASH_DIR>" + flashDir +
                               "</TOOLKIT_FLASH_DIR>\n</GlobalConfig>";
    write_text(root + "/global.xml", global + cut);
    EXPECT_EQ(config_loadGlobal(), 1);
    EXPECT_EQ(std::string(config_get()->flashDir), flashDir);
    write_text(root + "/global.xml", global.substr(0, global.find("</TOOLKIT_FLASH_DIR>")) + cut);
    EXPECT_EQ(config_loadGlobal(), 0);
  }
}

TEST(XmlDepth, WholeCharactersKeepValidTextAndMarkCutOnes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b"},
      {"<a x=\"\xE2\"/>", "<a x=\"?\"/>"},
      {"ab\xE2\x82", "ab?\x82"},
      {"\xF0\x9F\x98", "?\x9F\x98"},
      {"\xC3\xC3\xA9", "?\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string t = c.in;
    xml_wholeCharacters(t);
    EXPECT_EQ(t, c.out) << testing::PrintToString(c.in);
  }
}

TEST_F(DevdbTest, BlockWithoutAttributesIsReadAsAbsent) {
  writeChip("bare.xml", chip_xml("$TOOLKIT_CONFIG_DIR$/debuggers/Cortex-M3.xml", "<Block/>", ""));
  loadGlobal();
  ASSERT_EQ(device_load("bare"), 1);
  const mem_block& b = device_get()->flashBlocks[0];
  EXPECT_EQ(b.name, nullptr);
  EXPECT_EQ(b.addr, 0u);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.flags, 0u);
}

TEST_F(DevdbTest, ReleaseEmptiesRecordAndMayRepeat) {
  writeChip("c.xml", chip_xml("$TOOLKIT_CONFIG_DIR$/debuggers/Cortex-M3.xml", kOneBlock, "<loader>x</loader>"));
  loadGlobal();
  device_release();
  expectEmptyRecord();
  ASSERT_EQ(device_load("c"), 1);
  device_release();
  expectEmptyRecord();
  device_release();
  expectEmptyRecord();
  ASSERT_EQ(device_load("C"), 1);
  EXPECT_EQ(device_get()->loaderCount, 1);
}

TEST_F(DevdbTest, WithoutConfiguredFoldersNoChipIsFound) {
  writeChip("c.xml", chip_xml("$TOOLKIT_CONFIG_DIR$/debuggers/Cortex-M3.xml", kOneBlock, ""));
  EXPECT_EQ(device_load("c"), 0);
  EXPECT_EQ(last_error, ERR_DEVICE_XML_NOT_FOUND);
}

TEST_F(DevdbTest, FindFileSkipsDotFoldersAndReportsUnlistableFolder) {
  write_text(configDir + "/devices/.hidden/x.xml", "<Device/>");
  char result[DEVICE_PATH_SIZE];
  EXPECT_EQ(config_findFile((configDir + "/devices").c_str(), "x.xml", result, sizeof result), 1);
  EXPECT_STREQ(result, "");
  EXPECT_EQ(config_findFile((root + "/nothing").c_str(), "x.xml", result, sizeof result), 0);
}

// The database that the build ships, read through the build folder's global.xml.
TEST(ShippedDatabase, EveryChipLoadsWithItsDebugger) {
  errors_reset();
  platform::set_install_dir_from(TARVEX_BIN_DIR "/");
  ASSERT_EQ(config_loadGlobal(), 1);
  for (const char* chip : {"LM3S6432", "lm3s6422", "LM3S1435"}) {
    SCOPED_TRACE(chip);
    ASSERT_EQ(device_load(chip), 1) << last_error;
    const device_info* d = device_get();
    EXPECT_EQ(strcasecmp(d->name, chip), 0);
    EXPECT_STREQ(d->debugSetting->arch, "Cortex-M3");
    ASSERT_EQ(d->flashCount, 1);
    EXPECT_EQ(d->flashBlocks[0].addr, 0u);
    EXPECT_EQ(d->flashBlocks[0].size, 96u * 1024);
    ASSERT_EQ(d->ramCount, 1);
    EXPECT_EQ(d->ramBlocks[0].addr, 0x20000000u);
    ASSERT_EQ(d->loaderCount, 1);
    EXPECT_EQ(std::string(d->loaderPaths[0]), std::string(config_get()->flashDir) + "/lm3s_96k_algo.elf");
    const debug_setting* s = d->debugSetting;
    ASSERT_EQ(s->swd->expectedIdCount, 1);
    EXPECT_EQ(s->swd->expectedIds[0], 0x1BA01477u);
    ASSERT_EQ(s->jtag->tapCount, 1);
    EXPECT_EQ(s->jtag->taps[0].expectedIds[0], 0x4BA00477u);
    EXPECT_EQ(s->resetType, RESET_SYSTEM);
    EXPECT_EQ(s->systemResetClkFreq, 50000000u);
  }
  devdb_reset();
  config_reset();
}

}  // namespace
