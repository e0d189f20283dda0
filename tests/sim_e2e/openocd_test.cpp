// An independent debugger (OpenOCD, remote_bitbang over JTAG) attaches to the
// simulated LM3S target: IDCODE, halt, RAM and registers, and flash written and
// verified by its own stellaris driver; the flash file must hold the image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "sim_client.h"

namespace {

std::string find_openocd() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    std::string p = std::string(dir) + "/openocd";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

bool contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

}  // namespace

TEST(OpenOcdPeer, JtagDebugAndFlashThroughRemoteBitbang) {
  const std::string openocd = find_openocd();
  if (openocd.empty()) GTEST_SKIP() << "openocd is not installed";

  const std::string dir = simtest::test_dir();
  const std::string flash = dir + "/flash.bin", image = dir + "/image.bin", script = dir + "/run.cfg";
  std::string data(3000, '\0');  // not a whole number of pages or blocks
  uint32_t x = 0x2468ACE1;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  std::ofstream(image, std::ios::binary) << data;

  simtest::ZusimProcess zusim;
  ASSERT_TRUE(zusim.start({"--chip", "LM3S6432", "--flash-file", flash, "--remote-bitbang", "0",
                           "--jtag-chain", "dp"}))
      << zusim.output();
  ASSERT_GT(zusim.bitbang_port(), 0);

  std::ofstream(script) << "init\n"
                           "halt\n"
                           "echo \"STATE [lm3s.cpu curstate]\"\n"
                           "mww 0x20001000 0xdeadbeef\n"
                           "echo \"MEM [mdw 0x20001000]\"\n"
                           "reg r0 0x12345678\n"
                           "echo \"REG [reg r0]\"\n"
                           "echo \"W [capture {flash write_image erase {" << image << "} 0}]\"\n"
                           "echo \"V [capture {verify_image {" << image << "} 0}]\"\n"
                           "shutdown\n";
  // The simulated MEM-AP increments TAR within 1 KB blocks (the range ADIv5
  // guarantees); OpenOCD takes 4 KB for a Cortex-M3 and rewrites TAR only there,
  // so its work area (algorithm and data FIFO) is kept inside one 1 KB block.
  std::string out;
  const int rc = simtest::run_program(
      {openocd, "-c", "set WORKAREASIZE 0x400", "-c", "adapter driver remote_bitbang", "-c",
       "remote_bitbang host 127.0.0.1", "-c", "remote_bitbang port " + std::to_string(zusim.bitbang_port()),
       "-c", "transport select jtag", "-f", "target/stellaris.cfg", "-f", script},
      240, out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(contains(out, "tap/device found: 0x4ba00477")) << out;
  EXPECT_TRUE(contains(out, "STATE halted")) << out;
  EXPECT_TRUE(contains(out, "MEM 0x20001000: deadbeef")) << out;
  EXPECT_TRUE(contains(out, "REG r0 (/32): 0x12345678")) << out;
  EXPECT_TRUE(contains(out, "wrote 3072 bytes")) << out;
  EXPECT_TRUE(contains(out, "V verified 3000 bytes")) << out;

  EXPECT_EQ(zusim.stop(), 0);
  std::ifstream f(flash, std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(f)), {});
  ASSERT_GE(stored.size(), data.size());
  EXPECT_TRUE(stored.compare(0, data.size(), data) == 0) << "the flash file holds the image";
  EXPECT_EQ(stored.find_first_not_of('\xff', 4096), std::string::npos)
      << "nothing written past the erased pages";
}
