// An independent debugger (OpenOCD, remote_bitbang over JTAG) attaches to the
// simulated LM3S target: IDCODE, halt, RAM and registers, flash written and
// verified by its own stellaris driver and dumped whole, a breakpoint, a step
// and a reset; the flash file must hold the image. Then faults as the core
// takes them: caught on HardFault entry, precise, with the fault status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// OpenOCD with its own defaults for the part: its stellaris flash driver
// with the default 2 KB work area at the start of RAM (the algorithm and
// its data FIFO cross 1 KB boundaries, relying on the Cortex-M3's 4 KB TAR
// auto-increment), a dump of the whole flash, a software breakpoint in RAM,
// a step and a reset that halts at the reset vector.
TEST(OpenOcdPeer, JtagDebugAndFlashThroughRemoteBitbang) {
  const std::string openocd = find_openocd();
  if (openocd.empty()) GTEST_SKIP() << "openocd is not installed";

  const std::string dir = simtest::test_dir();
  const std::string flash = dir + "/flash.bin", image = dir + "/image.bin", dump = dir + "/dump.bin",
                    script = dir + "/run.cfg";
  // 96 KB of noise that boots into a loop at 0x100: stack at the top of RAM,
  // reset vector 0x101 (Thumb), and "nop; b ." there; the HardFault handler
  // at 0x110 is "b ."
  std::string data(96 * 1024, '\0');
  uint32_t x = 0x2468ACE1;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  const unsigned char vectors[] = {0x00, 0x80, 0x00, 0x20, 0x01, 0x01, 0x00, 0x00};
  const unsigned char loop[] = {0x00, 0xBF, 0xFE, 0xE7};
  data.replace(0, sizeof vectors, reinterpret_cast<const char*>(vectors), sizeof vectors);
  data.replace(0x100, sizeof loop, reinterpret_cast<const char*>(loop), sizeof loop);
  const unsigned char hard_fault_vector[] = {0x11, 0x01, 0x00, 0x00}, hard_fault[] = {0xFE, 0xE7};
  data.replace(0x0C, sizeof hard_fault_vector, reinterpret_cast<const char*>(hard_fault_vector),
               sizeof hard_fault_vector);
  data.replace(0x110, sizeof hard_fault, reinterpret_cast<const char*>(hard_fault), sizeof hard_fault);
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
                           "dump_image {" << dump << "} 0 0x18000\n"
                           // Four nops and a loop in RAM, a software breakpoint on the third nop.
                           "mwh 0x20001000 0xbf00\n"
                           "mwh 0x20001002 0xbf00\n"
                           "mwh 0x20001004 0xbf00\n"
                           "mwh 0x20001006 0xbf00\n"
                           "mwh 0x20001008 0xe7fe\n"
                           "reg pc 0x20001000\n"
                           "reg xPSR 0x01000000\n"
                           "bp 0x20001004 2\n"
                           "echo \"BP [bp]\"\n"
                           "resume\n"
                           "wait_halt 5000\n"
                           "echo \"HIT [lm3s.cpu curstate] [reg pc]\"\n"
                           "rbp 0x20001004\n"
                           "echo \"CODE [mdh 0x20001004]\"\n"
                           "step\n"
                           "echo \"STEP [reg pc]\"\n"
                           "reset halt\n"
                           "echo \"RESET [lm3s.cpu curstate] [reg pc] [reg msp]\"\n"
                           // A precise bus fault in the middle of RAM code, caught on
                           // HardFault entry: adds r1,#1 ; ldr r2,[r0] ; b . with r0
                           // pointing at nothing. Resumed, the handler loops.
                           "cortex_m vector_catch hard_err\n"
                           "mwh 0x20001000 0x3101\n"
                           "mwh 0x20001002 0x6802\n"
                           "mwh 0x20001004 0xe7fe\n"
                           "reg r0 0x30000000\n"
                           "reg r1 0\n"
                           "reg pc 0x20001000\n"
                           "reg xPSR 0x01000000\n"
                           "resume\n"
                           "wait_halt 5000\n"
                           "echo \"BUSFAULT [reg pc] [reg r1] [reg xPSR] [reg lr] [reg msp]\"\n"
                           "echo \"FRAME [mdw 0x20007fe0 8]\"\n"
                           "echo \"FSR [mdw 0xe000ed28] [mdw 0xe000ed2c] [mdw 0xe000ed38]\"\n"
                           "resume\n"
                           "sleep 50\n"
                           "halt\n"
                           "echo \"AGAIN [reg pc] [reg r1]\"\n"
                           // With UNALIGN_TRP an unaligned word load faults: UsageFault
                           // UNALIGNED, escalated (UsageFault is not enabled).
                           "reset halt\n"
                           "mww 0xe000ed14 8\n"
                           "mwh 0x20001000 0x6802\n"
                           "mwh 0x20001002 0xe7fe\n"
                           "reg r0 0x20001001\n"
                           "reg pc 0x20001000\n"
                           "reg xPSR 0x01000000\n"
                           "resume\n"
                           "wait_halt 5000\n"
                           "echo \"UNALIGNED [reg pc] [mdw 0x20007ff8] [mdw 0xe000ed28] [mdw 0xe000ed2c]\"\n"
                           // Without the vector catch the handler runs: no lockup.
                           "reset halt\n"
                           "cortex_m vector_catch none\n"
                           "reg r0 0x30000000\n"
                           "mwh 0x20001000 0x6802\n"
                           "reg pc 0x20001000\n"
                           "reg xPSR 0x01000000\n"
                           "resume\n"
                           "sleep 50\n"
                           "halt\n"
                           "echo \"NOCATCH [reg pc] [reg xPSR]\"\n"
                           "shutdown\n";
  std::string out;
  const int rc = simtest::run_program(
      {openocd, "-c", "adapter driver remote_bitbang", "-c", "remote_bitbang host 127.0.0.1", "-c",
       "remote_bitbang port " + std::to_string(zusim.bitbang_port()), "-c", "transport select jtag", "-f",
       "target/stellaris.cfg", "-f", script},
      240, out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(contains(out, "tap/device found: 0x3ba00477")) << out;  // the Cortex-M3 r1p1's JTAG-DP
  EXPECT_TRUE(contains(out, "STATE halted")) << out;
  EXPECT_TRUE(contains(out, "MEM 0x20001000: deadbeef")) << out;
  EXPECT_TRUE(contains(out, "REG r0 (/32): 0x12345678")) << out;
  // The algorithm ran to the end: no error from it and no fallback to single writes.
  EXPECT_TRUE(contains(out, "wrote 98304 bytes")) << out;
  EXPECT_FALSE(contains(out, "flash write algorithm")) << out;
  EXPECT_FALSE(contains(out, "falling back")) << out;
  EXPECT_TRUE(contains(out, "V verified 98304 bytes")) << out;
  EXPECT_TRUE(contains(out, "BP IVA breakpoint: 0x20001004, 0x2")) << out;
  EXPECT_TRUE(contains(out, "halted due to breakpoint")) << out;
  EXPECT_TRUE(contains(out, "HIT halted pc (/32): 0x20001004")) << out;
  EXPECT_TRUE(contains(out, "CODE 0x20001004: bf00")) << out;
  EXPECT_TRUE(contains(out, "STEP pc (/32): 0x20001006")) << out;
  EXPECT_TRUE(contains(out, "RESET halted pc (/32): 0x00000100")) << out;
  EXPECT_TRUE(contains(out, "msp (/32): 0x20008000")) << out;
  // Halted on HardFault entry at the handler; the adds ran once; the frame on
  // the main stack holds the faulting load's address as its PC; BusFault
  // PRECISERR with BFAR, escalated (HFSR.FORCED).
  EXPECT_TRUE(contains(out, "BUSFAULT pc (/32): 0x00000110\n r1 (/32): 0x00000001\n xPSR (/32): 0x01000003\n"
                            " lr (/32): 0xfffffff9\n msp (/32): 0x20007fe0\n")) << out;
  EXPECT_TRUE(contains(out, "FRAME 0x20007fe0: 30000000 00000001 00000000 00000000 00000000 ffffffff 20001002 "
                            "01000000")) << out;
  EXPECT_TRUE(contains(out, "FSR 0xe000ed28: 00008200 \n 0xe000ed2c: 40000000 \n 0xe000ed38: 30000000")) << out;
  EXPECT_TRUE(contains(out, "AGAIN pc (/32): 0x00000110\n r1 (/32): 0x00000001\n")) << out;
  EXPECT_TRUE(contains(out, "UNALIGNED pc (/32): 0x00000110\n 0x20007ff8: 20001000 \n 0xe000ed28: 01000000 \n"
                            " 0xe000ed2c: 40000000")) << out;
  EXPECT_TRUE(contains(out, "NOCATCH pc (/32): 0x00000110\n xPSR (/32): 0x01000003\n")) << out;

  EXPECT_EQ(zusim.stop(), 0);
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  };
  const std::string dumped = slurp(dump), stored = slurp(flash);
  EXPECT_EQ(dumped.size(), data.size());
  EXPECT_TRUE(dumped == data) << "the dump differs from the image at byte "
                              << std::mismatch(dumped.begin(), dumped.end(), data.begin(), data.end()).first - dumped.begin();
  EXPECT_TRUE(stored == dumped) << "the flash file differs from the dump";
}
