// An independent debugger (OpenOCD, remote_bitbang over JTAG) attaches to the
// simulated LM3S target: IDCODE, halt, RAM and registers, flash written and
// verified by its own stellaris driver and dumped whole, a breakpoint, a step
// and a reset; the flash file must hold the image. Then faults as the core
// takes them: caught on HardFault entry, precise, with the fault status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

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

std::string read_file(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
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
      540, out);  // a bound for a hang only: under the sanitizers the 96 KB take minutes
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

namespace {

// OpenOCD as gdb drives it: its gdb server on a pipe (standard input and
// output), spoken to in the remote serial protocol, its log in a file.
class GdbRemote {
 public:
  ~GdbRemote() { stop(); }

  bool start(const std::vector<std::string>& argv, const std::string& log) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(to_child[0]);
    close(from_child[1]);
    out_ = to_child[1];
    in_ = from_child[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  void stop() {
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
    out_ = in_ = -1;
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50'000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    pid_ = -1;
  }

  // One command and its reply (console output packets skipped); "" on a
  // failure or after 20 s.
  std::string command(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum += static_cast<unsigned char>(c);
    char tail[4];
    snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    const std::string packet = "$" + body + tail;
    if (write(out_, packet.data(), packet.size()) != ssize_t(packet.size())) return {};
    for (;;) {
      std::string reply = packet_in();
      if (reply.empty() || reply[0] != 'O' || reply == "OK") return reply;
    }
  }

  // A monitor command (OpenOCD's own command line): what it printed, or
  // "OK" when it printed nothing; "" on a failure.
  std::string monitor(const std::string& cmd) {
    std::string hex;
    for (char c : cmd) {
      char b[3];
      snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
      hex += b;
    }
    const std::string reply = command("qRcmd," + hex);
    if (reply == "OK" || reply.empty() || reply[0] == 'E') return reply;
    std::string text;
    for (size_t i = 0; i + 1 < reply.size(); i += 2) text += char(std::stoi(reply.substr(i, 2), nullptr, 16));
    return text;
  }

  // Register n (0-15) of the halted core.
  uint32_t reg(int n) {
    char body[8];
    snprintf(body, sizeof body, "p%x", n);
    const std::string r = command(body);
    if (r.size() < 8) return 0xDEADDEAD;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint32_t(std::stoul(r.substr(size_t(2 * i), 2), nullptr, 16));
    return v;
  }

 private:
  bool getc_within(char& c, int ms) {
    pollfd p{in_, POLLIN, 0};
    return poll(&p, 1, ms) > 0 && read(in_, &c, 1) == 1;
  }
  // The next packet's body, acknowledged; "" after 20 s or a closed pipe.
  std::string packet_in() {
    char c = 0;
    do {
      if (!getc_within(c, 20'000)) return {};
    } while (c != '$');  // acknowledgements and noise
    std::string body;
    for (;;) {
      if (!getc_within(c, 20'000)) return {};
      if (c == '#') break;
      body += c;
    }
    char sum[2];
    if (!getc_within(sum[0], 1000) || !getc_within(sum[1], 1000)) return {};
    if (write(out_, "+", 1) != 1) return {};
    return body;
  }

  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
};

struct PeerCore {
  const char* name;
  const char* core;
  const char* idcode;
  friend std::ostream& operator<<(std::ostream& os, const PeerCore& c) { return os << c.name; }
};

// zusim with the plain chip of the core under test and OpenOCD attached as
// gdb's server, the core halted out of reset. The flash holds a vector table
// (HardFault: "b ." at 0x110) and the loop at 0x100:
//   0x100 movs r0,#0 / 0x102 adds r0,#1 / 0x104 adds r0,#1 / 0x106 adds r0,#1 / 0x108 b 0x102
class OpenOcdSteps : public ::testing::TestWithParam<PeerCore> {
 protected:
  void SetUp() override {
    openocd_ = find_openocd();
    if (openocd_.empty()) GTEST_SKIP() << "openocd is not installed";
    const std::string dir = simtest::test_dir();
    const std::string flash = dir + "/flash.bin";
    log_ = dir + "/openocd.log";
    std::string data(0x200, '\xFF');
    const unsigned char vectors[] = {0x00, 0x10, 0x00, 0x20, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x00};
    const unsigned char loop[] = {0x00, 0x20, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30, 0xFB, 0xE7};
    const unsigned char hard_fault[] = {0xFE, 0xE7};
    data.replace(0, sizeof vectors, reinterpret_cast<const char*>(vectors), sizeof vectors);
    data.replace(0x100, sizeof loop, reinterpret_cast<const char*>(loop), sizeof loop);
    data.replace(0x110, sizeof hard_fault, reinterpret_cast<const char*>(hard_fault), sizeof hard_fault);
    std::ofstream(flash, std::ios::binary) << data;
    ASSERT_TRUE(zusim_.start({"--chip", "CORTEX-M", "--core", GetParam().core, "--flash-file", flash,
                              "--remote-bitbang", "0"}))
        << zusim_.output();
    ASSERT_TRUE(gdb_.start(
        {openocd_, "-c", "adapter driver remote_bitbang", "-c", "remote_bitbang host 127.0.0.1", "-c",
         "remote_bitbang port " + std::to_string(zusim_.bitbang_port()), "-c", "transport select jtag", "-c",
         std::string("jtag newtap chip cpu -irlen 4 -expected-id ") + GetParam().idcode, "-c",
         "dap create chip.dap -chain-position chip.cpu", "-c", "target create chip.cpu cortex_m -dap chip.dap", "-c",
         "gdb_port pipe", "-c", "tcl_port disabled", "-c", "telnet_port disabled", "-c", "init", "-c", "reset halt"},
        log_));
    ASSERT_FALSE(gdb_.command("?").empty()) << read_file(log_);
  }
  void TearDown() override {
    if (openocd_.empty()) return;
    gdb_.monitor("shutdown");
    gdb_.stop();
    EXPECT_EQ(zusim_.stop(), 0);
  }
  bool m0() const { return std::string(GetParam().core) == "m0"; }

  std::string openocd_, log_;
  simtest::ZusimProcess zusim_;
  GdbRemote gdb_;
};

}  // namespace

// Stepping as the two debuggers do it, on code in flash (so that OpenOCD's
// temporary breakpoints are comparators, as gdb's here): OpenOCD's `step` puts
// a breakpoint on the PC and runs the core (pending interrupts would be served)
// before it steps, which moves one instruction only when the core halts on
// that breakpoint at once; gdb takes its breakpoint out, steps and puts it
// back before it continues.
TEST_P(OpenOcdSteps, StepAndStepOverABreakpointMoveOneInstruction) {
  GdbRemote& gdb = gdb_;
  auto where = [&] { return std::make_pair(gdb.reg(15), gdb.reg(0)); };
  using PcR0 = std::pair<uint32_t, uint32_t>;
  ASSERT_EQ(where().first, 0x100u) << read_file(log_);

  // OpenOCD's own step, three times: one instruction each.
  for (PcR0 expect : {PcR0{0x102, 0}, PcR0{0x104, 1}, PcR0{0x106, 2}}) {
    EXPECT_FALSE(gdb.monitor("step").empty());
    EXPECT_EQ(where(), expect);
  }
  // gdb's step.
  EXPECT_EQ(gdb.command("s").substr(0, 1), "T");
  EXPECT_EQ(where(), (PcR0{0x108, 3}));
  // A breakpoint at 0x102, and on to it.
  EXPECT_EQ(gdb.command("Z1,102,2"), "OK");
  EXPECT_EQ(gdb.command("c").substr(0, 1), "T");
  EXPECT_EQ(where(), (PcR0{0x102, 3}));
  // Continued with the breakpoint still in: the core halts there at once.
  EXPECT_EQ(gdb.command("c").substr(0, 1), "T");
  EXPECT_EQ(where(), (PcR0{0x102, 3}));
  // OpenOCD's step from the breakpoint.
  EXPECT_FALSE(gdb.monitor("step").empty());
  EXPECT_EQ(where(), (PcR0{0x104, 4}));
  EXPECT_EQ(gdb.command("c").substr(0, 1), "T");
  EXPECT_EQ(where(), (PcR0{0x102, 6}));
  // As gdb steps over it before each continue: once round the loop each time.
  for (uint32_t round = 1; round <= 3; ++round) {
    EXPECT_EQ(gdb.command("z1,102,2"), "OK");
    EXPECT_EQ(gdb.command("s").substr(0, 1), "T");
    EXPECT_EQ(where(), (PcR0{0x104, 6 + 3 * round - 2}));
    EXPECT_EQ(gdb.command("Z1,102,2"), "OK");
    EXPECT_EQ(gdb.command("c").substr(0, 1), "T");
    EXPECT_EQ(where(), (PcR0{0x102, 6 + 3 * round})) << "round " << round;
  }
  EXPECT_EQ(gdb.command("z1,102,2"), "OK");
}

// OpenOCD walks the ROM table: every component it names is identified, the
// M0's table being the Cortex-M0's own.
TEST_P(OpenOcdSteps, DapInfoIdentifiesEveryComponent) {
  const std::string out = gdb_.monitor("chip.dap info");
  EXPECT_FALSE(contains(out, "Invalid CID")) << out;
  const std::vector<std::string> parts =
      m0() ? std::vector<std::string>{"0x471", "0x008", "0x00a", "0x00b"}
           : std::vector<std::string>{"0x4c3", "0x000", "0x002", "0x003", "0x001", "0x923"};
  for (const std::string& part : parts) EXPECT_TRUE(contains(out, "Part is " + part)) << part << "\n" << out;
}

// The ARMv7-M instructions beyond ARMv6-M, run from RAM with the HardFault
// caught: the M0 takes HardFault at each, the stacked PC at the instruction;
// the M3 runs each to the BKPT behind it.
TEST_P(OpenOcdSteps, ArmV7MOnlyInstructionsTakeHardFaultOnTheM0) {
  struct Case {
    const char* name;
    const char* words;  // at 0x20000100, then a bkpt at 0x20000104
  } cases[] = {{"udiv r2,r0,r1", "0xf2f1fbb0"},
               {"movw r2,#0x1234", "0x2234f241"},
               {"ldrd r2,r3,[r0]", "0x2300e9d0"},
               {"cbz r0", "0xbe00b100"}};
  gdb_.monitor("cortex_m vector_catch hard_err");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& cmd : {std::string("reset halt"), std::string("mww 0x20000100 ") + c.words, std::string("mww 0x20000104 0xbe00be00"),
                                  std::string("reg r0 0x20000400"), std::string("reg r1 3"), std::string("reg sp 0x20000f00"),
                                  std::string("reg pc 0x20000100"), std::string("reg xPSR 0x01000000")})
      gdb_.monitor(cmd);
    if (std::string(c.name) == "cbz r0") gdb_.monitor("reg r0 0");
    EXPECT_EQ(gdb_.command("c").substr(0, 1), "T");
    if (m0()) {
      EXPECT_EQ(gdb_.reg(15), 0x110u) << "HardFault";
      EXPECT_EQ(gdb_.reg(13), 0x20000EE0u);
      EXPECT_EQ(gdb_.command("m20000ef8,4"), "00010020") << "stacked PC: the instruction";
    } else {
      EXPECT_EQ(gdb_.reg(15), 0x20000104u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cores, OpenOcdSteps,
                         ::testing::Values(PeerCore{"M3", "m3", "0x3ba00477"}, PeerCore{"M0", "m0", "0x0ba01477"}),
                         [](const auto& info) { return std::string(info.param.name); });
