// zuflash through the partner bridge: the real program, the real IMarlin
// plug-in and its FLM algorithm, against zusim's Mar-Lin adapter and a
// simulated VC7xx chip whose flash lives in a file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "sim_client.h"

namespace {

std::string bin(const char* name) { return std::string(TARVEX_BIN_DIR) + "/" + name; }

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct BridgeZuflash : ::testing::Test {
  void SetUp() override {
    dir = simtest::test_dir();
    flash = dir + "/flash.bin";
    ASSERT_TRUE(zusim.start({"--chip", "VC7128", "--flash-file", flash})) << zusim.output();
    setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
  }
  int zuflash(std::vector<std::string> args) {
    args.insert(args.begin(), bin("zuflash"));
    for (const char* a : {"-a", "Mar-Lin"}) args.push_back(a);
    return simtest::run_program(args, 120, output);
  }
  std::vector<uint8_t> flash_bytes(size_t offset, size_t length) {
    std::vector<uint8_t> all = read_file(flash);
    if (all.size() < offset + length) return {};
    return {all.begin() + long(offset), all.begin() + long(offset + length)};
  }

  std::string dir, flash, output;
  simtest::ZusimProcess zusim;
};

TEST_F(BridgeZuflash, ProgramVerifyBlankCheckAndErase) {
  std::vector<uint8_t> image(1300);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
  const std::string file = dir + "/image.bin";
  write_file(file, image);

  ASSERT_EQ(zuflash({"program", "VC7128", file, "-v", "true"}), 0) << output;
  EXPECT_EQ(flash_bytes(0, image.size()), image);
  EXPECT_EQ(flash_bytes(image.size(), 1536 - image.size()), std::vector<uint8_t>(1536 - image.size(), 0xFF));

  EXPECT_EQ(zuflash({"verify", "VC7128", file}), 0) << output;
  EXPECT_NE(zuflash({"blankcheck", "VC7128"}), 0) << output;

  // A flash that differs in its last programmed byte fails to verify.
  image.back() ^= 0xFF;
  write_file(file, image);
  EXPECT_NE(zuflash({"verify", "VC7128", file}), 0) << output;

  ASSERT_EQ(zuflash({"erase", "VC7128", "-e", "all"}), 0) << output;
  EXPECT_EQ(flash_bytes(0, 4096), std::vector<uint8_t>(4096, 0xFF));
  EXPECT_EQ(zuflash({"blankcheck", "VC7128"}), 0) << output;
}

// An image that ends inside a word, on both partner chip families: program
// with verify, then verify alone; the flash holds every byte.
TEST_F(BridgeZuflash, AnImageEndingInsideAWordIsProgrammedAndVerified) {
  std::vector<uint8_t> image(1027);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 5);
  const std::string file = dir + "/odd.bin";
  write_file(file, image);
  for (const char* chip : {"VC7128", "RB3064"}) {
    SCOPED_TRACE(chip);
    zusim.stop();
    std::remove(flash.c_str());
    ASSERT_TRUE(zusim.start({"--chip", chip, "--flash-file", flash})) << zusim.output();
    setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
    EXPECT_EQ(zuflash({"program", chip, file, "-v", "true"}), 0) << output;
    EXPECT_EQ(flash_bytes(0, image.size()), image);
    EXPECT_EQ(flash_bytes(image.size(), 1), std::vector<uint8_t>(1, 0xFF));
    EXPECT_EQ(zuflash({"verify", chip, file}), 0) << output;
  }
}

// The adapter failing (pulled, or one reply lost) while the algorithm is
// loaded, the flash erased or programmed: the adapter is named, and a run
// that ends well leaves the flash holding the image.
TEST_F(BridgeZuflash, AnAdapterFailingDuringLoadEraseOrProgramIsNamed) {
  std::vector<uint8_t> image(4096);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
  const std::string file = dir + "/image.bin";
  write_file(file, image);
  struct Fault {
    const char* kind;
    double at;  // share of the run's HID reports before the fault
  };
  struct Op {
    std::vector<std::string> args;
    std::vector<uint8_t> holds;  // the flash's first bytes after a success
    std::vector<Fault> faults;   // past the connection, which takes the first reports
  } ops[] = {{{"program", "VC7128", file, "-v", "false"},
              image,
              {{"pull", 0.05}, {"pull", 0.2}, {"pull", 0.45}, {"pull", 0.7}, {"no-reply", 0.1}, {"no-reply", 0.5}}},
             {{"erase", "VC7128", "-e", "all"},
              std::vector<uint8_t>(4096, 0xFF),
              {{"pull", 0.3}, {"pull", 0.6}, {"pull", 0.85}, {"no-reply", 0.5}}}};
  const std::vector<uint8_t> old(4096, 0x5A);
  for (const Op& op : ops) {
    // The run without a fault: its HID reports.
    zusim.stop();
    write_file(flash, old);
    ASSERT_TRUE(zusim.start({"--chip", "VC7128", "--flash-file", flash})) << zusim.output();
    setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
    ASSERT_EQ(zuflash(op.args), 0) << output;
    simtest::SimClient client;
    ASSERT_TRUE(client.connect(zusim.socket()));
    const std::string stats = client.stats();
    const long long reports = simtest::stat(stats, "reports_in") + simtest::stat(stats, "reports_out");
    for (const Fault& f : op.faults) {
      const std::string fault = std::string(f.kind) + ":" + std::to_string(static_cast<long long>(reports * f.at));
      SCOPED_TRACE(op.args[0] + " " + fault);
      zusim.stop();
      write_file(flash, old);
      ASSERT_TRUE(zusim.start({"--chip", "VC7128", "--flash-file", flash, "--fault", fault})) << zusim.output();
      setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
      output.clear();
      const int rc = zuflash(op.args);
      if (rc == 0) {
        EXPECT_EQ(flash_bytes(0, op.holds.size()), op.holds) << output;
      } else {
        EXPECT_EQ(rc, 1) << output;
        EXPECT_NE(output.find("Error occurs:USB communication failed"), std::string::npos) << output;
      }
    }
  }
}

// The chip's debug port answering WAIT (a storm the adapter's retries do not
// outlast, or one that never ends) or FAULT while the algorithm is loaded and
// the flash programmed or erased: the adapter flags the commands it could not
// carry out, and zuflash fails naming the target or the adapter, never the
// flash; a run that ends well leaves the flash holding what it claims.
TEST_F(BridgeZuflash, ATargetThatKeepsAnsweringWaitOrFaultIsNamed) {
  std::vector<uint8_t> image(4096);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
  const std::string file = dir + "/image.bin";
  write_file(file, image);
  const std::vector<uint8_t> old(4096, 0x5A);
  struct Op {
    std::vector<std::string> args;
    std::vector<uint8_t> holds;  // the flash's first bytes after a success
  } ops[] = {{{"program", "VC7128", file, "-v", "false"}, image},
             {{"erase", "VC7128", "-e", "all"}, std::vector<uint8_t>(4096, 0xFF)}};
  int failed = 0;
  for (const Op& op : ops) {
    zusim.stop();
    write_file(flash, old);
    ASSERT_TRUE(zusim.start({"--chip", "VC7128", "--flash-file", flash})) << zusim.output();
    setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
    ASSERT_EQ(zuflash(op.args), 0) << output;
    simtest::SimClient client;
    ASSERT_TRUE(client.connect(zusim.socket()));
    const std::string stats = client.stats();
    const long long reports = simtest::stat(stats, "reports_in") + simtest::stat(stats, "reports_out");
    for (const char* kind : {"wait-storm:200", "wait-storm:1000000", "sticky-error"}) {
      for (double at : {0.3, 0.7}) {
        const std::string fault = std::string(kind) + "@" + std::to_string(static_cast<long long>(reports * at));
        SCOPED_TRACE(op.args[0] + " " + fault);
        zusim.stop();
        write_file(flash, old);
        ASSERT_TRUE(zusim.start({"--chip", "VC7128", "--flash-file", flash, "--fault", fault})) << zusim.output();
        setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
        output.clear();
        const int rc = zuflash(op.args);
        simtest::SimClient after;
        ASSERT_TRUE(after.connect(zusim.socket()));
        const std::string all = after.stats();
        const std::string adapter = all.substr(all.find("\"marlin\""));
        // The fault reached the chip's debug port behind the adapter.
        EXPECT_GT(simtest::stat(adapter, kind[0] == 'w' ? "swd_waits" : "swd_faults"), 0) << adapter;
        if (rc == 0) {
          EXPECT_EQ(flash_bytes(0, op.holds.size()), op.holds) << output;
          continue;
        }
        ++failed;
        EXPECT_EQ(rc, 1) << output;
        EXPECT_TRUE(output.find("Error occurs:USB communication failed") != std::string::npos ||
                    output.find("Error occurs:Flash driver function execute error") != std::string::npos)
            << output;
      }
    }
  }
  EXPECT_GT(failed, 0);
}

// The adapter pulled while blank check or verify reads the flash back: the
// read failed, so the adapter is named, never the flash.
TEST_F(BridgeZuflash, PulledAdapterDuringACheckIsNoClaimAboutTheFlash) {
  zusim.stop();
  const size_t size = read_file(flash).size();
  ASSERT_GE(size, 32768u);
  std::vector<uint8_t> image(32768);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
  const std::string file = dir + "/image.bin";
  write_file(file, image);
  struct Case {
    std::vector<std::string> args;
    std::vector<uint8_t> flash;  // blank, or holding the image
  };
  std::vector<uint8_t> programmed(size, 0xFF);
  std::copy(image.begin(), image.end(), programmed.begin());
  const Case cases[] = {{{"blankcheck", "VC7128"}, std::vector<uint8_t>(size, 0xFF)},
                        {{"verify", "VC7128", file}, programmed}};
  for (const Case& c : cases) {
    write_file(flash, c.flash);
    ASSERT_TRUE(zusim.start({"--chip", "VC7128", "--flash-file", flash, "--fault", "pull:800"})) << zusim.output();
    setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
    EXPECT_EQ(zuflash(c.args), 1) << c.args[0] << "\n" << output;
    EXPECT_NE(output.find("Error occurs:USB communication failed"), std::string::npos) << c.args[0] << "\n" << output;
    zusim.stop();
  }
}

}  // namespace
