// The command line parsed in-process into the device context: options, positional
// words, driver replacement and offsets, and the helpers of the entry.
#include <cstring>

#include "context_fixture.h"
#include "zuflash/flash_image.h"
#include "zuflash/zuflash_entry.h"

namespace {

device_context& ctx = zuflash_context;

using CommandLine = ContextTest;

TEST_F(CommandLine, CommandWordsCompareExactly) {
  EXPECT_EQ(command_lookup(nullptr), CMD_NONE);
  EXPECT_EQ(command_lookup("help"), CMD_HELP);
  EXPECT_EQ(command_lookup("erase"), CMD_ERASE);
  EXPECT_EQ(command_lookup("program"), CMD_PROGRAM);
  EXPECT_EQ(command_lookup("verify"), CMD_VERIFY);
  EXPECT_EQ(command_lookup("blankcheck"), CMD_BLANKCHECK);
  EXPECT_EQ(command_lookup("Erase"), CMD_UNKNOWN);
  EXPECT_EQ(command_lookup(""), CMD_UNKNOWN);
}

TEST_F(CommandLine, OptionsFillTheContext) {
  const std::string bin = *dir_ + "/a.bin";
  zufix::write_file(bin, "1234");
  struct Case {
    std::vector<std::string> args;
    int error;  // the code of a failed parse; 0 for success
    uint32_t clock = 0, port = 0, autoErase = 0, eraseType = 0, autoVerify = 0, postRun = 0;
  };
  const uint32_t SWD = PORT_SWD, JTAG = PORT_JTAG, CHIP = ERASE_CHIP, AFF = ERASE_AFFECTED;
  const Case cases[] = {
      {{"erase", "SIM-M3"}, 0, 1000000, SWD, 1, CHIP, 1, 1},
      {{"erase", "SIM-M3", "-c", "0x7A120"}, 0, 500000, SWD, 1, CHIP, 1, 1},
      {{"erase", "SIM-M3", "--adapter-clk=017"}, 0, 15, SWD, 1, CHIP, 1, 1},
      {{"erase", "SIM-M3", "-c", "500000", "-a", "Zulink"}, 0, 300000, JTAG, 1, CHIP, 1, 1},
      {{"erase", "SIM-M3", "-a", "Zulink", "-c", "500000"}, 0, 500000, JTAG, 1, CHIP, 1, 1},
      {{"erase", "-p", "JTAG", "SIM-M3"}, 0, 1000000, JTAG, 1, CHIP, 1, 1},
      {{"erase", "SIM-M3", "-c", "0"}, ERR_INVALID_ADAPTER_CLOCK},
      {{"erase", "SIM-M3", "-c", "4294967296"}, ERR_INVALID_ADAPTER_CLOCK},  // no silent cut to 0
      {{"erase", "SIM-M3", "-c", "4294967301"}, ERR_INVALID_ADAPTER_CLOCK},  // nor to 5
      {{"erase", "SIM-M3", "-a", "Zulink", "-p", "SWD"}, ERR_INVALID_PORT},
      {{"erase", "SIM-M3", "-p", "swd"}, ERR_INVALID_PORT},
      {{"erase", "SIM-M3", "-a", "zulinkex"}, ERR_INVALID_ADAPTER_NAME},
      {{"erase", "SIM-M3", "-e", "nothing"}, ERR_ERASE_OPTION},
      {{"erase", "SIM-M3", "-e", "bogus"}, ERR_ERASE_OPTION},
      {{"erase", "SIM-M3", "-e", "affected"}, 0, 1000000, SWD, 1, AFF, 1, 1},
      {{"program", "SIM-M3", bin, "-e", "nothing"}, 0, 1000000, SWD, 0, CHIP, 1, 1},
      {{"program", "SIM-M3", bin, "-e", "all", "-v", "false", "-r", "false"}, 0, 1000000, SWD, 1, CHIP, 0, 0},
      {{"program", "--verify=true", "--postrun=true", "SIM-M3", bin}, 0, 1000000, SWD, 1, CHIP, 1, 1},
      {{"erase", "SIM-M3", "-c", "1MHz"}, ERR_INVALID_ADAPTER_CLOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (!parse_fresh(c.args, c.error)) continue;
    EXPECT_EQ(ctx.setting.clock, c.clock);
    EXPECT_EQ(static_cast<uint32_t>(ctx.setting.port), c.port);
    EXPECT_EQ(ctx.autoErase, c.autoErase);
    EXPECT_EQ(ctx.eraseType, c.eraseType);
    EXPECT_EQ(ctx.autoVerify, c.autoVerify);
    EXPECT_EQ(ctx.postRun, c.postRun);
  }
}

TEST_F(CommandLine, PositionalWords) {
  const std::string d = *dir_ + "/";
  for (const char* name : {"a.bin", "a.BIN", "a.elf", "a.ELF", "a.Bin", "a.hex", "noext"}) zufix::write_file(d + name, "x");
  struct Case {
    std::vector<std::string> args;
    parse_status status;
    int error;
    command_id cmd = CMD_NONE;
    uint32_t dataType = 0;
  };
  const Case cases[] = {
      {{"erase"}, PARSE_FAILED, ERR_NO_PROCESSOR},
      {{"erase", "NOSUCHCHIP"}, PARSE_FAILED, ERR_DEVICE_XML_NOT_FOUND},  // the device's own reason first
      {{"erase", "SIM-M3"}, PARSE_OK, 0, CMD_ERASE},
      {{"blankcheck", "SIM-NODRV"}, PARSE_OK, 0, CMD_BLANKCHECK},
      {{"program", "SIM-M3"}, PARSE_FAILED, ERR_NO_IMAGE_FILE},
      {{"verify", "SIM-M3", d + "a.hex"}, PARSE_FAILED, ERR_IMAGE_TYPE},
      {{"verify", "SIM-M3", d + "a.Bin"}, PARSE_FAILED, ERR_IMAGE_TYPE},
      {{"verify", "SIM-M3", d + "noext"}, PARSE_FAILED, ERR_IMAGE_TYPE},
      {{"verify", "SIM-M3", d + "none.bin"}, PARSE_FAILED, 0},  // a missing image has no code of its own
      {{"program", "SIM-M3", d + "a.bin"}, PARSE_OK, 0, CMD_PROGRAM, 0},
      {{"program", "SIM-M3", d + "a.BIN"}, PARSE_OK, 0, CMD_PROGRAM, 0},
      {{"verify", "SIM-M3", d + "a.elf"}, PARSE_OK, 0, CMD_VERIFY, 1},
      {{"program", "SIM-M3", d + "a.ELF"}, PARSE_OK, 0, CMD_PROGRAM, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    init_at(*dir_);
    const parsed p = parse(c.args);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(last_error, c.error);
    if (p.status != PARSE_OK) continue;
    EXPECT_EQ(p.cmd, c.cmd);
    EXPECT_EQ(ctx.dataType, c.dataType);
    if (c.cmd == CMD_PROGRAM || c.cmd == CMD_VERIFY) {
      EXPECT_EQ(std::string(ctx.imageFile), c.args[2]);
    }
  }
}

TEST_F(CommandLine, TextsEndTheParseWithTheirExitCode) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{}, 0},  // no command word: the usage
      {{"-h"}, 0},
      {{"--version"}, 0},
      {{"erase", "-V"}, 0},
      {{"help"}, 0},
      {{"help", "verify"}, 0},
      {{"help", "foo"}, 1},
      {{"foo"}, 1},
      {{"-d", "drv.elf", "program", "SIM-M3", "a.bin"}, 1},
      // What getopt reports, and words -v and -r do not know, end the parse with
      // the usage and 1; letters another command does not know are no exception.
      {{"erase", "SIM-M3", "-v", "false"}, 1},
      {{"program", "SIM-M3", "a.bin", "--bogus"}, 1},
      {{"program", "SIM-M3", "a.bin", "-v", "True"}, 1},
      {{"program", "SIM-M3", "a.bin", "-r", "1"}, 1},
      {{"--bogus"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    init_at(*dir_);
    const parsed p = parse(c.args);
    EXPECT_EQ(p.status, PARSE_END);
    EXPECT_EQ(p.exitCode, c.exitCode);
  }
}

TEST_F(CommandLine, DriverOptionsReplaceTheDevicesDrivers) {
  // Parsing twice in one process gives the same result.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    init_at(*dir_);
    const parsed p = parse({"blankcheck", "SIM-3LDR", "-d", flash("sim32.elf"), "--driver", flash("sim64.elf")});
    ASSERT_EQ(p.status, PARSE_OK) << last_error;
    ASSERT_EQ(context_driverCount(), 2u);
    EXPECT_EQ(std::string(ctx.drivers[0]), flash("sim32.elf"));
    EXPECT_EQ(std::string(ctx.drivers[1]), flash("sim64.elf"));
    EXPECT_EQ(ctx.sectorCount[0], 32u);
    EXPECT_EQ(ctx.sectorSelect[1][63], 0x01010101u);
    EXPECT_EQ(ctx.drivers[2][0], '\0');
    EXPECT_EQ(ctx.currentDriver, 0u);
  }

  std::vector<std::string> eleven{"erase", "SIM-M3"};
  for (int i = 0; i < 11; ++i) {
    eleven.push_back("-d");
    eleven.push_back(flash("sim32.elf"));
  }
  init_at(*dir_);
  EXPECT_EQ(parse(eleven).status, PARSE_FAILED);
  EXPECT_EQ(last_error, ERR_NO_MORE_DRIVER);

  init_at(*dir_);
  EXPECT_EQ(parse({"erase", "SIM-M3", "-d", flash("sim32.elf"), "-d", flash("missing.elf")}).status, PARSE_FAILED);
  EXPECT_EQ(last_error, ERR_DRIVER_OPEN);
}

TEST_F(CommandLine, OffsetIsCheckedAgainstTheCurrentDriver) {
  const std::string bin = *dir_ + "/a.bin";
  zufix::write_file(bin, "1234");
  struct Case {
    std::vector<std::string> args;
    int error;
    uint32_t offset = 0;
  };
  const Case cases[] = {
      {{"program", "SIM-M3", bin, "-o", "96"}, 0, 96},  // the limit itself is accepted
      {{"program", "SIM-M3", bin, "-o", "0x10"}, 0, 16},
      {{"verify", "SIM-M3", bin, "--offset=010"}, 0, 8},
      {{"program", "SIM-M3", bin, "-o", "97"}, ERR_PROGRAM_OFFSET},
      {{"program", "SIM-M3", bin, "-o", "0x100000000"}, ERR_PROGRAM_OFFSET},  // not cut to 0
      {{"program", "SIM-M3", bin, "-o", "4294967295"}, ERR_PROGRAM_OFFSET},
      {{"program", "SIM-M3", bin, "-o", "-1"}, ERR_PROGRAM_OFFSET},
      {{"program", "SIM-M3", bin, "-d", flash("sim32.elf"), "-o", "33"}, ERR_PROGRAM_OFFSET},
      {{"program", "SIM-M3", bin, "-d", flash("sim32.elf"), "-o", "32"}, 0, 32},
      {{"program", "SIM-BIG", bin, "-o", "1024"}, 0, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (!parse_fresh(c.args, c.error)) continue;
    EXPECT_EQ(ctx.programOffset, c.offset);
  }
}

TEST_F(CommandLine, FileExtension) {
  struct Case {
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"", nullptr}, {".bin", nullptr}, {"noext", nullptr}, {"a.b.elf", ".elf"}, {"x.", "."}, {"a.bin", ".bin"},
  };
  for (const Case& c : cases) {
    const char* got = file_extension(c.name);
    if (c.ext == nullptr)
      EXPECT_EQ(got, nullptr) << c.name;
    else
      EXPECT_STREQ(got, c.ext) << c.name;
  }
}

TEST_F(CommandLine, PrintLastErrorShowsAndClears) {
  struct Case {
    int32_t code;
    const char* text;
  };
  const Case cases[] = {{0, "Error occurs:Unknow Error\n"}, {36, "Error occurs:\n"}, {12, "Error occurs:Device XML file not find\n"}};
  for (const Case& c : cases) {
    last_error = c.code;
    ::testing::internal::CaptureStderr();
    print_last_error();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.text);
    EXPECT_EQ(last_error, 0);
  }
}

TEST_F(CommandLine, DeviceListFollowsTheFolderTree) {
  const std::string d = zufix::temp_dir("list");
  for (const char* f : {"A/c1.xml", "A/c2.XML", "A/c3.xml", "A/c4.xml", "A/c5.xml", "A/notes.txt", "A/noext",
                        "B.old/sub/d1.xml", "top.xml"})
    zufix::write_file(d + "/" + f, "");
  std::string text;
  list_devices(d + "/", text);
  // The counter is not restored after a sub-folder: top.xml continues its count.
  EXPECT_EQ(text, "\n <A>\n \tc1 \tc2 \tc3 \tc4\n \tc5\n <B>\n <sub>\n \td1 \ttop");
}

}  // namespace
