// zuflash erase, program, verify and blankcheck, each a separate run of the
// real program against one zusim whose LM3S flash lives in a file.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/lowlevel/lowlevels/conformance/zusim_process.h"
#include "tests/lowlevel/support/test_files.h"
#include "tests/zuflash/fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFlashSize = 0x18000;
const std::string kChip = "LM3S6432";

using base_test::read_bytes;
using base_test::write_bytes;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 29 + seed);
  return v;
}

// A progress field rewritten in place.
std::string percent(uint32_t p) {
  char field[32];
  std::snprintf(field, sizeof field, "\b\b\b\b\b\b[%3u%%]", p);
  return field;
}

// The flash as it must be: erased, with `image` at `offset`.
std::vector<uint8_t> flash_with(const std::vector<uint8_t>& image, size_t offset = 0,
                                std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0xFF)) {
  std::copy(image.begin(), image.end(), flash.begin() + std::ptrdiff_t(offset));
  return flash;
}

class FlashE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zufix::temp_dir("flash_e2e");
    flashFile_ = dir_ + "/flash.bin";
    ASSERT_TRUE(start_sim());
  }
  void TearDown() override { sim_.stop(); }

  bool start_sim() { return sim_.start({"--chip", kChip, "--flash-file", flashFile_}); }

  // One run of zuflash, its log kept in the test's own folder.
  zufix::result zuflash(const std::vector<std::string>& args, const std::string& program = "") {
    return zufix::run(program.empty() ? std::string(TARVEX_BIN_DIR) + "/zuflash" : program, args,
                      {{"HOME", dir_}}, 180000);
  }
  void expect_ok(const std::vector<std::string>& args) {
    const zufix::result r = zuflash(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "") << args[0];
  }
  void expect_error(const std::vector<std::string>& args, const std::string& text) {
    const zufix::result r = zuflash(args);
    EXPECT_EQ(r.exitCode, 1) << args[0] << "\n" << r.out;
    EXPECT_EQ(r.err, "Error occurs:" + text + "\n") << args[0];
  }
  std::vector<uint8_t> flash() { return read_bytes(flashFile_); }

  std::string dir_, flashFile_;
  conformance::ZusimProcess sim_;
  const std::string sampleBin_ = SAMPLE_DIR "/sample.bin";
  const std::string sampleElf_ = SAMPLE_DIR "/sample.elf";
};

TEST_F(FlashE2e, BlankCheckProgramAndVerifyAcrossRuns) {
  expect_ok({"blankcheck", kChip});
  const zufix::result r = zuflash({"program", kChip, sampleBin_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The default erase "all" erases only the sectors that the image covers.
  const uint32_t size = uint32_t(read_bytes(sampleBin_).size());
  const uint32_t sectors = (size + 1023) / 1024;
  std::string expected = "     Erase:\t[  0%]";
  for (uint32_t i = 1; i <= sectors; ++i) expected += percent(i * 100 / sectors);
  expected += "\b\b\b\b\b\b[Done]\n   Program:\t[  0%]";
  for (uint32_t done = 1024; done < size + 1024; done += 1024) expected += percent(std::min(done, size) * 100 / size);
  expected += "\b\b\b\b\b\b[Done]\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.out.find("    Verify:\t[  0%]"), expected.size());
  EXPECT_TRUE(r.out.ends_with("[100%]\b\b\b\b\b\b[Done]\n"));
  EXPECT_EQ(flash(), flash_with(read_bytes(sampleBin_)));

  expect_ok({"verify", kChip, sampleBin_});
  expect_error({"blankcheck", kChip}, "Blank Check fails");
}

// The LM3S algorithm on a Cortex-M3 that traps every unaligned access
// (CCR.UNALIGN_TRP): program and verify of images of odd lengths at odd
// places run without a single fault of the core. The chip holds a bootable
// image throughout (a blank one faults on its own at every reset).
TEST_F(FlashE2e, AlgorithmRunsWithoutAFaultWhenUnalignedAccessesTrap) {
  sim_.stop();
  write_bytes(flashFile_, flash_with(read_bytes(sampleBin_)));
  const std::string stats = dir_ + "/stats.json";
  ASSERT_TRUE(sim_.start({"--chip", kChip, "--flash-file", flashFile_, "--unaligned-trap", "--stats", stats}));
  const std::vector<uint8_t> odd = pattern(1001, 7), tail = pattern(3, 9);
  write_bytes(dir_ + "/odd.bin", odd);
  write_bytes(dir_ + "/tail.bin", tail);
  expect_ok({"program", kChip, sampleElf_});
  expect_ok({"program", kChip, dir_ + "/odd.bin", "-o", "41"});
  expect_ok({"program", kChip, dir_ + "/tail.bin", "-o", "50"});
  expect_ok({"verify", kChip, sampleElf_});
  expect_ok({"verify", kChip, dir_ + "/odd.bin", "-o", "41"});
  EXPECT_EQ(flash(), flash_with(tail, 50 * 1024, flash_with(odd, 41 * 1024, flash_with(read_bytes(sampleBin_)))));
  sim_.stop();
  const std::string json = zufix::read_file(stats);
  const size_t at = json.find("\"core_faults\": ");
  ASSERT_NE(at, std::string::npos) << json;
  EXPECT_EQ(std::stoull(json.substr(at + 15)), 0u) << "the core faulted";
  EXPECT_GT(std::stoull(json.substr(json.find("\"flash_ops\": ") + 13)), 0u) << "the algorithm ran";
}

TEST_F(FlashE2e, ChipEraseLeavesABlankFlash) {
  expect_ok({"program", kChip, sampleBin_});
  expect_ok({"erase", kChip});
  expect_ok({"blankcheck", kChip});
  EXPECT_EQ(flash(), std::vector<uint8_t>(kFlashSize, 0xFF));
}

TEST_F(FlashE2e, BinaryAtAnOffsetLeavesTheOtherSectors) {
  expect_ok({"program", kChip, sampleBin_});
  // 1,001 bytes at sector 40: programmed as 1,004, the last three 0xFF.
  const std::vector<uint8_t> data = pattern(1001, 5);
  write_bytes(dir_ + "/part.bin", data);
  expect_ok({"program", kChip, dir_ + "/part.bin", "-o", "40"});
  std::vector<uint8_t> expected = flash_with(data, 40 * 1024, flash_with(read_bytes(sampleBin_)));
  EXPECT_EQ(flash(), expected);
  expect_ok({"verify", kChip, dir_ + "/part.bin", "-o", "40"});
  expect_ok({"verify", kChip, sampleBin_});
}

TEST_F(FlashE2e, AmontecAdapterByTheNameTheHelpShows) {
  // zusim's FTDI adapter drives the same JTAG chain.
  for (const char* name : {"JTAGkey", "Amontec-JTAGkey"}) {
    expect_ok({"program", kChip, sampleBin_, "-a", name});
    EXPECT_EQ(flash(), flash_with(read_bytes(sampleBin_))) << name;
    expect_ok({"erase", kChip, "-a", name});
    EXPECT_EQ(flash(), std::vector<uint8_t>(kFlashSize, 0xFF)) << name;
  }
}

TEST_F(FlashE2e, ElfSegmentsSharingASectorAllSurvive) {
  // The sample's code at 0 and its data's initial values at 0x140 share sector
  // 0; its configuration block sits at 0x1000.
  expect_ok({"program", kChip, sampleElf_});
  EXPECT_EQ(flash(), flash_with(read_bytes(sampleBin_)));
  expect_ok({"verify", kChip, sampleElf_});
  expect_ok({"verify", kChip, sampleBin_});
}

TEST_F(FlashE2e, FlippedByteInTheFlashFailsVerify) {
  expect_ok({"program", kChip, sampleBin_});
  sim_.stop();
  std::vector<uint8_t> bytes = flash();
  bytes[0x1005] ^= 0x10;
  write_bytes(flashFile_, bytes);
  ASSERT_TRUE(start_sim());
  for (const std::string& image : {sampleBin_, sampleElf_}) {
    const zufix::result r = zuflash({"verify", kChip, image});
    EXPECT_EQ(r.exitCode, 1) << image;
    EXPECT_EQ(r.err, "Error occurs:Verify fails\n") << image;
    EXPECT_TRUE(r.out.ends_with("[Canceled]\n")) << r.out;
  }
}

// A command line with an error runs nothing: numbers that are not wholly a
// number, options getopt does not know or that lack their argument, and words an
// option does not know end the run with 1 before the adapter is opened.
TEST_F(FlashE2e, CommandLinesWithAnErrorRunNothing) {
  expect_ok({"program", kChip, sampleBin_});
  const std::vector<uint8_t> programmed = flash();
  const std::vector<uint8_t> data = pattern(2048, 7);
  const std::string two = dir_ + "/two.bin";
  write_bytes(two, data);
  const std::string offset = "Error occurs:Invaild program offset,must be integer multiple of the page size\n";
  const std::string clock = "Error occurs:Invalid adapter clock\n";
  const std::string driver = std::string(TARVEX_BIN_DIR) + "/lm3s_96k_algo.elf";
  const std::string marlin = "'--driver' cannot be used with the Mar-Lin adapter";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of standard error, or with a usage a part of it
    bool usage;       // the command's usage follows the reason
  };
  const Case cases[] = {
      {{"program", kChip, two, "-o", "abc"}, offset, false},
      {{"program", kChip, two, "-o", "x10"}, offset, false},
      {{"program", kChip, two, "-o", ""}, offset, false},
      {{"program", kChip, two, "-o", "2x"}, offset, false},
      {{"program", kChip, two, "--offset=1.9"}, offset, false},
      {{"program", kChip, two, "-o", " 2"}, offset, false},
      {{"program", kChip, two, "-o", "-1"}, offset, false},
      {{"program", kChip, two, "-o", "08"}, offset, false},
      {{"verify", kChip, two, "-o", "0x"}, offset, false},
      {{"erase", kChip, "-c", "1MHz"}, clock, false},
      {{"program", kChip, two, "--adapter-clk=1e6"}, clock, false},
      {{"program", kChip, two, "--bogus"}, "unrecognized option '--bogus'", true},
      {{"program", kChip, two, "-c"}, "option requires an argument -- 'c'", true},
      {{"program", kChip, two, "--offset"}, "option '--offset' requires an argument", true},
      {{"erase", kChip, "-v", "false"}, "invalid option -- 'v'", true},
      {{"blankcheck", "-x", kChip}, "invalid option -- 'x'", true},
      {{"program", kChip, two, "-v", "True"}, "invalid argument 'True' for '--verify'", true},
      {{"program", kChip, two, "-v", "1"}, "invalid argument '1' for '--verify'", true},
      {{"program", kChip, two, "--postrun=yes"}, "invalid argument 'yes' for '--postrun'", true},
      {{"program", kChip, two, "-e", "everything"}, "Error occurs:Invaild erase option\n", true},
      {{"erase", kChip, "-p", "swd"}, "Error occurs:Invalid port\n", true},
      // Words beyond CPU and FILE: neither the chip erased nor the first file alone programmed.
      {{"erase", kChip, two}, "unexpected argument '" + two + "'", true},
      {{"blankcheck", kChip, "-p", "SWD", "all"}, "unexpected argument 'all'", true},
      {{"program", kChip, two, sampleBin_}, "unexpected argument '" + sampleBin_ + "'", true},
      {{"verify", "-o", "1", kChip, two, "x"}, "unexpected argument 'x'", true},
      // The Mar-Lin adapter brings its own algorithms: a driver named for it would be ignored.
      {{"program", kChip, two, "-d", driver, "-a", "Mar-Lin"}, marlin, true},
      {{"erase", kChip, "-a", "Mar-Lin", "--driver=" + driver}, marlin, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const zufix::result r = zuflash(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    if (c.usage) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.starts_with("\nUsage:")) << r.out;
      EXPECT_NE(r.out.find(" " + c.args[0] + " CPU "), std::string::npos) << "the command's own usage:\n" << r.out;
    } else {
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
  }
  // help takes one topic.
  const zufix::result help = zuflash({"help", "program", "erase"});
  EXPECT_EQ(help.exitCode, 1);
  EXPECT_NE(help.err.find("unexpected argument 'erase'"), std::string::npos) << help.err;
  EXPECT_EQ(help.out, "\nUsage: zuflash help [TOPIC] [OPTION]... \n");
  EXPECT_EQ(flash(), programmed) << "no command line with an error touched the flash";

  // Words and whole numbers are still taken as they are.
  expect_ok({"program", kChip, two, "-o", "0x28", "-v", "false", "-r", "true", "-c", "0x7A120"});
  expect_ok({"verify", kChip, two, "--offset=050"});
  EXPECT_EQ(flash(), flash_with(data, 40 * 1024, programmed));
}

// Copy of the sample ELF with one field of its program header `index` changed.
std::string patched_elf(const std::string& from, const std::string& to, int index, size_t field, uint32_t value) {
  std::vector<uint8_t> bytes = read_bytes(from);
  Elf32_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  std::memcpy(&bytes[eh.e_phoff + size_t(index) * eh.e_phentsize + field], &value, 4);
  write_bytes(to, bytes);
  return to;
}

TEST_F(FlashE2e, ImagesThatCannotBePlacedAreRefusedBeforeTheTarget) {
  write_bytes(dir_ + "/big.bin", pattern(kFlashSize + 1, 1));
  write_bytes(dir_ + "/two.bin", pattern(2048, 1));
  const std::string overFile = patched_elf(sampleElf_, dir_ + "/over.elf", 0, offsetof(Elf32_Phdr, p_filesz), 0x200);
  const std::string pastEnd = patched_elf(sampleElf_, dir_ + "/past.elf", 2, offsetof(Elf32_Phdr, p_offset), 0x10000);
  // The configuration block moved to 0x17FC0 and made 0x64 bytes long: its last
  // 0x24 bytes lie beyond the 96 KB flash.
  const std::string straddle = patched_elf(sampleElf_, dir_ + "/straddle.elf", 2, offsetof(Elf32_Phdr, p_paddr), 0x17FC0);
  patched_elf(straddle, straddle, 2, offsetof(Elf32_Phdr, p_filesz), 0x64);
  patched_elf(straddle, straddle, 2, offsetof(Elf32_Phdr, p_memsz), 0x64);
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // The same block's file bytes inside the flash, its memory (.bss after them) past its end.
  const std::string bss = patched_elf(straddle, dir_ + "/bss.elf", 2, offsetof(Elf32_Phdr, p_filesz), 0x20);
  // The code's memory reaching to the top of the address space.
  const std::string top = patched_elf(sampleElf_, dir_ + "/top.elf", 0, offsetof(Elf32_Phdr, p_memsz), 0xFFFFFFF0);
  const Case cases[] = {
      {{"program", kChip, bss}, "Target image file size is too large"},
      {{"verify", kChip, bss}, "Target image file size is too large"},
      {{"program", kChip, top}, "Target image file size is too large"},
      {{"program", kChip, dir_ + "/big.bin"}, "Target image file size is too large"},
      {{"program", kChip, dir_ + "/two.bin", "-o", "95"}, "Target image file size is too large"},
      {{"verify", kChip, dir_ + "/big.bin"}, "Target image file size is too large"},
      // File bytes beyond the segment's memory, or beyond the end of the file.
      {{"program", kChip, overFile}, "illegal elf file"},
      {{"program", kChip, pastEnd}, "illegal elf file"},
      {{"program", kChip, straddle}, "Target image file size is too large"},
      {{"verify", kChip, straddle}, "Target image file size is too large"},
  };
  for (const Case& c : cases) expect_error(c.args, c.text);
  EXPECT_EQ(flash(), std::vector<uint8_t>(kFlashSize, 0xFF));

  // A segment of nearly 4 GB in RAM is not for the flash: only what lies in the
  // flash is gathered, and the rest of the image is programmed.
  const std::string huge = patched_elf(sampleElf_, dir_ + "/huge.elf", 1, offsetof(Elf32_Phdr, p_paddr), 0x20000000);
  patched_elf(huge, huge, 1, offsetof(Elf32_Phdr, p_memsz), 0xDFFFFFF0);
  expect_ok({"program", kChip, huge});
  std::vector<uint8_t> expected = read_bytes(sampleBin_);
  std::fill(expected.begin() + 0x140, expected.begin() + 0x144, 0xFF);
  EXPECT_EQ(flash(), flash_with(expected));
}

TEST_F(FlashE2e, ImageWithNothingForTheFlashIsRefusedBeforeTheTarget) {
  expect_ok({"program", kChip, sampleBin_});
  const std::vector<uint8_t> programmed = flash();
  // The sample linked for RAM: every load segment moved by 0x20000000.
  const std::string ramElf = dir_ + "/ram.elf";
  patched_elf(sampleElf_, ramElf, 0, offsetof(Elf32_Phdr, p_paddr), 0x20000000);
  patched_elf(ramElf, ramElf, 1, offsetof(Elf32_Phdr, p_paddr), 0x20000140);
  patched_elf(ramElf, ramElf, 2, offsetof(Elf32_Phdr, p_paddr), 0x20001000);
  write_bytes(dir_ + "/empty.bin", {});
  // An adapter that is gone at its first transfer: a run that reached the
  // target would fail on the adapter instead.
  sim_.stop();
  ASSERT_TRUE(sim_.start({"--chip", kChip, "--flash-file", flashFile_, "--fault", "pull:0"}));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"program", kChip, ramElf}, "elf file missing sector info"},
      {{"verify", kChip, ramElf}, "elf file missing sector info"},
      {{"program", kChip, dir_ + "/empty.bin"}, "Error occurs when read the image file"},
      {{"program", kChip, dir_ + "/empty.bin", "-e", "nothing", "-v", "false"}, "Error occurs when read the image file"},
      {{"verify", kChip, dir_ + "/empty.bin"}, "Error occurs when read the image file"},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const zufix::result r = zuflash(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error occurs:" + text + "\n");
    EXPECT_EQ(r.out, "") << "no pass ran";
  }
  EXPECT_EQ(flash(), programmed);
}

// An image path that names no regular file is refused before the target, without
// waiting: a FIFO would keep the read waiting for a writer for ever.
TEST_F(FlashE2e, ImageThatIsNoRegularFileIsRefusedWithoutWaiting) {
  expect_ok({"program", kChip, sampleBin_});
  const std::vector<uint8_t> programmed = flash();
  sim_.stop();
  ASSERT_TRUE(sim_.start({"--chip", kChip, "--flash-file", flashFile_, "--fault", "pull:0"}));
  for (const char* fifo : {"/fifo.bin", "/fifo.elf"}) ASSERT_EQ(mkfifo((dir_ + fifo).c_str(), 0600), 0);
  fs::create_directory(dir_ + "/folder.bin");
  fs::create_symlink("/dev/null", dir_ + "/null.elf");
  const std::string read = "Error occurs:Error occurs when read the image file\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"program", kChip, dir_ + "/fifo.bin"}, read},
      {{"verify", kChip, dir_ + "/fifo.bin"}, read},
      {{"program", kChip, dir_ + "/fifo.elf"}, read},
      {{"verify", kChip, dir_ + "/fifo.elf"}, read},
      {{"program", kChip, dir_ + "/folder.bin"}, read},
      {{"program", kChip, dir_ + "/null.elf"}, read},
      // A FIFO named as the flash driver is no driver file.
      {{"erase", kChip, "-d", dir_ + "/fifo.elf"}, "Error occurs:Failed to open flash driver file\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const zufix::result r = zufix::run(std::string(TARVEX_BIN_DIR) + "/zuflash", args, {{"HOME", dir_}}, 30000);
    EXPECT_EQ(r.exitCode, 1) << "-1: still waiting after 30 s";
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(flash(), programmed);
}

// An installation of its own, with chips that use the flash port's test
// algorithm. Its mode is the debugger file's system reset clock:
//   HANG       erasing the sector at 0x800 never returns (mode 2)
//   CHECKFAIL  verify and blank check of the sector at 0x400 report a difference (mode 3)
//   TWODRV     the test algorithm, whose erase of 0x800 fails (mode 1), then the LM3S one
//   NODRV      no flash driver
//   MISSFIRST  the LM3S chip whose first flash loader file is missing
std::string test_install(const std::string& dir) {
  const std::string bin = TARVEX_BIN_DIR;
  fs::create_directories(dir + "/debuggers");
  fs::create_directories(dir + "/devices/Test");
  for (const char* f : {"zuflash", "IZulinkEx.so", "ZulinkEx.so", "logprop", "lm3s_96k_algo.elf"}) {
    if (link((bin + "/" + f).c_str(), (dir + "/" + f).c_str()) != 0) fs::copy_file(bin + "/" + f, dir + "/" + f);
  }
  fs::copy_file(FP_TEST_ALGO, dir + "/test_algo.elf");
  const std::string debugger = zufix::read_file(bin + "/debuggers/Cortex-M3.xml");
  zufix::write_file(dir + "/debuggers/Cortex-M3.xml", debugger);
  for (const char* mode : {"1", "2", "3"}) {
    std::string d = debugger;
    d.replace(d.find("50000000"), 8, mode);
    zufix::write_file(dir + "/debuggers/mode" + mode + ".xml", d);
  }
  const std::string lm3s = zufix::read_file(bin + "/devices/TI/LM3S6432.xml");
  auto chip = [&](const std::string& name, const std::string& mode, const std::string& loaders) {
    std::string c = lm3s;
    c.replace(c.find("<Name>LM3S6432"), 14, "<Name>" + name);
    if (!mode.empty()) c.replace(c.find("Cortex-M3.xml"), 13, "mode" + mode + ".xml");
    const size_t from = c.find("<FlashLoader>"), to = c.find("</FlashLoader>") + 14;
    c.replace(from, to - from, loaders);
    zufix::write_file(dir + "/devices/Test/" + name + ".xml", c);
  };
  auto loader = [](const char* file) { return std::string("<loader>$TOOLKIT_FLASH_DIR$/") + file + "</loader>"; };
  chip("HANG", "2", "<FlashLoader>" + loader("test_algo.elf") + "</FlashLoader>");
  chip("CHECKFAIL", "3", "<FlashLoader>" + loader("test_algo.elf") + "</FlashLoader>");
  chip("TWODRV", "1", "<FlashLoader>" + loader("test_algo.elf") + loader("lm3s_96k_algo.elf") + "</FlashLoader>");
  chip("NODRV", "1", "");
  chip("MISSFIRST", "", "<FlashLoader>" + loader("missing.elf") + loader("lm3s_96k_algo.elf") + "</FlashLoader>");
  zufix::write_file(dir + "/global.xml", "<?xml version=\"1.0\" ?>\n<GlobalConfig>\n <TOOLKIT_DIR>" + dir +
                                             "</TOOLKIT_DIR>\n <TOOLKIT_CONFIG_DIR>" + dir +
                                             "</TOOLKIT_CONFIG_DIR>\n <TOOLKIT_FLASH_DIR>" + dir +
                                             "</TOOLKIT_FLASH_DIR>\n</GlobalConfig>\n");
  return dir + "/zuflash";
}

TEST_F(FlashE2e, AlgorithmThatNeverStopsTimesOutAndReleasesTheTarget) {
  const std::string program = test_install(dir_ + "/inst");
  const zufix::result r = zuflash({"erase", "HANG"}, program);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(r.err, "Error occurs:Flash driver function execute timeout\n");
  EXPECT_TRUE(r.out.ends_with("[Canceled]\n")) << r.out;
  // The same target serves the next run.
  expect_ok({"program", kChip, sampleBin_});
  EXPECT_EQ(flash(), flash_with(read_bytes(sampleBin_)));
}

TEST_F(FlashE2e, DriverFailuresEndTheOperation) {
  expect_ok({"program", kChip, sampleBin_});
  const std::vector<uint8_t> programmed = flash();
  const std::string program = test_install(dir_ + "/inst");
  write_bytes(dir_ + "/two.bin", pattern(2048, 3));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      // The algorithm finds a difference in the second page: verify fails.
      {{"program", "CHECKFAIL", dir_ + "/two.bin"}, 1, "Error occurs:Verify fails\n"},
      {{"blankcheck", "CHECKFAIL"}, 1, "Error occurs:Blank Check fails\n"},
      // The first driver's erase fails: the second driver's chip erase never runs.
      {{"erase", "TWODRV"}, 1, "Error occurs:Flash driver function execute error\n"},
      // Without a driver there is nothing to erase or place a .bin with, and an
      // erase or a check over nothing is no pass.
      {{"erase", "NODRV"}, 1, "Error occurs:Failed to open flash driver file\n"},
      {{"blankcheck", "NODRV"}, 1, "Error occurs:Failed to open flash driver file\n"},
      {{"program", "NODRV", dir_ + "/two.bin"}, 1, "Error occurs:Failed to open flash driver file\n"},
      // No driver places any of the ELF's bytes: refused, as nothing would be
      // written or compared.
      {{"program", "NODRV", sampleElf_}, 1, "Error occurs:elf file missing sector info\n"},
      {{"verify", "NODRV", sampleElf_}, 1, "Error occurs:elf file missing sector info\n"},
  };
  for (const Case& c : cases) {
    const zufix::result r = zuflash(c.args, program);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args[1] << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
  }
  EXPECT_EQ(flash(), programmed) << "the test algorithm writes no flash; nothing else ran";
}

// A chip whose first flash loader file is missing is refused before the target
// is touched, whatever the operation; drivers named on the command line replace
// the chip's own, and that run goes ahead and reports its success.
TEST_F(FlashE2e, ChipWithAMissingLoaderIsRefusedBeforeTheTarget) {
  expect_ok({"program", kChip, sampleBin_});
  const std::vector<uint8_t> programmed = flash();
  const std::string program = test_install(dir_ + "/inst");
  const std::vector<uint8_t> data = pattern(2048, 9);
  write_bytes(dir_ + "/two.bin", data);
  const std::vector<std::vector<std::string>> refused = {
      {"program", "MISSFIRST", dir_ + "/two.bin"}, {"program", "MISSFIRST", sampleElf_},
      {"verify", "MISSFIRST", sampleBin_},         {"erase", "MISSFIRST"},
      {"blankcheck", "MISSFIRST"},
  };
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    const zufix::result r = zuflash(args, program);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error occurs:Failed to open flash driver file\n");
    EXPECT_EQ(r.out, "") << "no pass ran";
  }
  EXPECT_EQ(flash(), programmed);

  const zufix::result r =
      zuflash({"program", "MISSFIRST", dir_ + "/two.bin", "-d", dir_ + "/inst/lm3s_96k_algo.elf"}, program);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(flash(), flash_with(data, 0, programmed));
}

}  // namespace
