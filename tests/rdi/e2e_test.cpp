// The driver end to end: the simulated host drives ZuRDI.so, which reaches
// zusim through the real ZulinkEx plug-in and USB driver.
#include <gmock/gmock.h>

#include <QCoreApplication>
#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/uplevel/uplevel_cmx.h"
#include "lowlevel/adapter/variant.h"
#include "platform/paths.h"
#include "rdi_fixture.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace rditest {
namespace {

constexpr uint32_t kVtor = 0xE000ED08;
constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kFpCtrl = 0xE0002000;

uint32_t image_word(const std::string& image, size_t off) {
  return uint8_t(image[off]) | uint32_t(uint8_t(image[off + 1])) << 8 | uint32_t(uint8_t(image[off + 2])) << 16 |
         uint32_t(uint8_t(image[off + 3])) << 24;
}

using RdiE2E = RdiTarget;

// With the partner's Mar-Lin adapter, runs from a breakpoint go once round a
// loop in flash and stop at the breakpoint again; a step from it moves one
// instruction.
TEST_F(RdiE2E, MarlinRunsFromABreakpointReallyRun) {
  // adds r0,#1; adds r1,#1; adds r2,#1; b (back to the first), at 0x100.
  const std::vector<uint8_t> loop = {0x01, 0x30, 0x01, 0x31, 0x01, 0x32, 0xFB, 0xE7};
  const std::string flash = host_->dir() + "/flash.bin";
  {
    std::vector<uint8_t> bytes(0x400, 0xFF);
    std::copy(loop.begin(), loop.end(), bytes.begin() + 0x100);
    std::ofstream(flash, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  }
  ASSERT_TRUE(zusim_.start({"--chip", "VC7128", "--flash-file", flash})) << zusim_.output();
  setenv("TARVEX_SIM", zusim_.socket().c_str(), 1);
  host_->add_chip({"VC7128", "Cortex-M0"});
  configure("VC7128", "Mar-Lin");
  ASSERT_TRUE(host_->load());
  ASSERT_EQ(host_->open(), 0) << host_->all_lines();

  const ARMword zero[2] = {0, 0}, start = 0x100;
  ASSERT_EQ(host_->cpu_write(255, 0x3, zero), 0);
  ASSERT_EQ(host_->cpu_write(255, 1u << 16, &start), 0);
  RDI_PointHandle bp = 0;
  ASSERT_EQ(host_->vec->setbreak(host_->agent, 0x100, 1, 0, 0, &bp), 0);
  for (uint32_t round = 1; round <= 10; ++round) {
    RDI_PointHandle point = 0;
    EXPECT_EQ(host_->execute(&point), RDIError_BreakpointReached) << "round " << round;
    EXPECT_EQ(pc(), 0x100u) << "round " << round;
    EXPECT_EQ(host_->reg(0), round) << "round " << round;
  }
  // A step from the breakpoint: one instruction.
  EXPECT_EQ(host_->step(1), 0);
  EXPECT_EQ(pc(), 0x102u);
  EXPECT_EQ(host_->reg(0), 11u);
  EXPECT_EQ(host_->close(), 0);
}

// With the Mar-Lin adapter, a close whose clean-up loses the adapter before
// the flash breakpoints are out answers failure, and its box names them.
TEST_F(RdiE2E, MarlinCloseThatLeavesBreakpointsInTheFlashFailsNamingThem) {
  const std::vector<uint8_t> loop = {0x01, 0x30, 0x01, 0x31, 0x01, 0x32, 0xFB, 0xE7};
  const std::string flash = host_->dir() + "/flash.bin";
  std::vector<uint8_t> program(0x400, 0xFF);
  std::copy(loop.begin(), loop.end(), program.begin() + 0x100);
  auto session = [&](const std::vector<std::string>& fault) {
    zusim_.stop();
    std::ofstream(flash, std::ios::binary).write(reinterpret_cast<const char*>(program.data()), long(program.size()));
    std::vector<std::string> args = {"--chip", "VC7128", "--flash-file", flash};
    args.insert(args.end(), fault.begin(), fault.end());
    ASSERT_TRUE(zusim_.start(args)) << zusim_.output();
    setenv("TARVEX_SIM", zusim_.socket().c_str(), 1);
    ASSERT_EQ(host_->open(), 0) << host_->all_lines();
    const ARMword start = 0x100;
    ASSERT_EQ(host_->cpu_write(255, 1u << 16, &start), 0);
    // Six breakpoints for four comparators: two of them go into the flash.
    for (uint32_t a : {0x300u, 0x340u, 0x380u, 0x3C0u, 0x3E0u, 0x104u}) {
      RDI_PointHandle bp = 0;
      ASSERT_EQ(host_->vec->setbreak(host_->agent, a, 1, 0, 0, &bp), 0);
    }
    RDI_PointHandle point = 0;
    EXPECT_EQ(host_->execute(&point), RDIError_BreakpointReached);
    EXPECT_EQ(pc(), 0x104u);
  };
  auto reports = [&] {
    simtest::SimClient client;
    if (!client.connect(zusim_.socket())) return -1LL;
    const std::string stats = client.stats();
    return simtest::stat(stats, "reports_in") + simtest::stat(stats, "reports_out");
  };
  host_->add_chip({"VC7128", "Cortex-M0"});
  configure("VC7128", "Mar-Lin");
  ASSERT_TRUE(host_->load());
  session({});
  const long long before = reports();
  EXPECT_EQ(host_->close(), 0);
  EXPECT_TRUE(host_->boxes.empty());

  session({"--fault", "pull:" + std::to_string(before + 1)});
  EXPECT_EQ(host_->close(), RDIError_Error);
  std::vector<uint8_t> now(program.size());
  std::ifstream(flash, std::ios::binary).read(reinterpret_cast<char*>(now.data()), long(now.size()));
  ASSERT_NE(now, program) << "the breakpoints left the flash all the same";
  ASSERT_EQ(host_->boxes.size(), 1u);
  const std::string& text = host_->boxes[0].text;
  EXPECT_THAT(text, HasSubstr("USB communication failed"));
  for (uint32_t a = 0; a < now.size(); a += 2) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%08x", a);
    if (now[a] != program[a] || now[a + 1] != program[a + 1]) {
      EXPECT_THAT(text, HasSubstr(name));
    }
  }
  EXPECT_THAT(host_->all_lines(), HasSubstr("zurdi error:USB communication failed"));
  host_->agent = nullptr;
}

// Runs from a breakpoint with the ZulinkEx adapter, ten times: each goes once
// round the program's loop (the counter grows by 3) and stops at the
// breakpoint again; a step from it moves one instruction.
TEST_F(RdiE2E, TenRunsFromABreakpointStopThereTenTimes) {
  open_default();
  run_to_main();
  RDI_PointHandle bp = 0;
  ASSERT_EQ(host_->vec->setbreak(host_->agent, sym_.flashFunc, 1, 0, 0, &bp), 0);
  ASSERT_EQ(host_->execute(), RDIError_BreakpointReached);
  ASSERT_EQ(pc(), sym_.flashFunc);
  const uint32_t first = host_->read_word(sym_.counter);
  for (uint32_t round = 1; round <= 10; ++round) {
    EXPECT_EQ(host_->execute(), RDIError_BreakpointReached) << "round " << round;
    EXPECT_EQ(pc(), sym_.flashFunc) << "round " << round;
    EXPECT_EQ(host_->read_word(sym_.counter), first + 3 * round) << "round " << round;
  }
  EXPECT_EQ(host_->step(1), 0);
  EXPECT_EQ(pc(), sym_.flashFunc + 2);
  EXPECT_EQ(host_->vec->clearbreak(host_->agent, bp), 0);
}

TEST_F(RdiE2E, OpenReadWriteRegistersAndClose) {
  open_default();
  // The entry line of the first RDI_OpenAgent goes out before the host's
  // debug-print function is known.
  EXPECT_THAT(host_->lines, Contains("Debug: Enter RDI_Open(), type = 0x00000000\n"));
  EXPECT_THAT(host_->all_lines(), Not(HasSubstr("RDI_OpenAgent")));
  EXPECT_EQ(pc(), sym_.resetHandler);
  EXPECT_EQ(host_->read_word(0), image_word(image_, 0));
  EXPECT_THAT(host_->lines, Contains("Debug: Enter RDI_Read() address = 0x00000000, nbytes = 4.\n"));

  // Missing pointers are refused.
  EXPECT_EQ(host_->vec->read(host_->agent, 0, nullptr, nullptr, 0), RDIError_Error);
  EXPECT_EQ(host_->vec->write(host_->agent, &sym_, 0x20001000, nullptr, 0), RDIError_Error);
  EXPECT_EQ(host_->cpu_read(255, 1, nullptr), RDIError_Error);
  EXPECT_EQ(host_->vec->setbreak(host_->agent, sym_.main, 1, 0, 0, nullptr), RDIError_Error);
  EXPECT_EQ(host_->vec->pointinquiry(host_->agent, nullptr, 0, 0, nullptr), RDIError_Error);

  host_->write_word(0x20001000, 0x12345678);
  EXPECT_EQ(host_->read_word(0x20001000), 0x12345678u);

  const ARMword in[4] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(host_->cpu_write(255, 0xF, in), 0);
  ARMword out[4] = {};
  EXPECT_EQ(host_->cpu_read(255, 0xF, out), 0);
  EXPECT_EQ(std::vector<ARMword>(out, out + 4), std::vector<ARMword>(in, in + 4));
  EXPECT_THAT(host_->lines, Contains("Debug: Enter RDI_CPURead( ) R03 = 0x00000044\n"));

  EXPECT_EQ(host_->close(), 0);
  EXPECT_THAT(host_->lines, Contains("Debug: Enter RDI_CloseAgent()\n"));
  // The handle the host still holds meets a disconnected table.
  host_->agent = nullptr;
}

TEST_F(RdiE2E, ProgressTotalsAndReadsAtTheTop) {
  open_default();
  uint8_t b[8] = {};
  EXPECT_EQ(host_->read(0, b, 4), 0);  // counted without a progress function
  host_->register_progress(77);
  EXPECT_EQ(host_->read(0, b, 8), 0);
  EXPECT_EQ(host_->write(0x20000000, b, 4), 0);
  ASSERT_EQ(host_->progress.size(), 2u);
  EXPECT_EQ(host_->progress[0].arg, 77u);
  EXPECT_EQ(host_->progress[0].bytesRead, 12u);
  EXPECT_EQ(host_->progress[1].bytesWritten, 4u);

  EXPECT_EQ(host_->ZeroProgressValues(), 0);
  uint8_t top[4] = {1, 2, 3, 4};
  EXPECT_EQ(host_->read(0xFFFFFFF4, top, 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(top, top + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(host_->progress.size(), 2u);  // no progress call for it
  EXPECT_EQ(host_->read(0, b, 4), 0);
  EXPECT_EQ(host_->progress.back().bytesRead, 4u);
  EXPECT_EQ(host_->progress.back().bytesWritten, 0u);
}

TEST_F(RdiE2E, BreakpointsAndWatchpointStopTheCore) {
  open_default();
  run_to_main();
  RDI_PointHandle bp = 0;
  EXPECT_EQ(host_->vec->setbreak(host_->agent, sym_.ramFunc, 0, 0, 0, &bp), RDIError_CantSetPoint);
  ASSERT_EQ(host_->vec->setbreak(host_->agent, sym_.ramFunc, 1, 0, 0, &bp), 0);
  EXPECT_EQ(bp, sym_.ramFunc);
  RDI_PointHandle point = 0;
  EXPECT_EQ(host_->execute(&point), RDIError_BreakpointReached);
  EXPECT_EQ(point, 0xFFFFFFFFu);
  EXPECT_EQ(pc(), sym_.ramFunc);
  // The entry line of RDI_Execute has no line end of its own.
  EXPECT_THAT(host_->lines,
              Contains("Debug: Enter RDI_Execute() stop_others = FALSE  RDI_Execute return RDIError_BreakpointReached\n"));
  EXPECT_EQ(host_->vec->clearbreak(host_->agent, bp), 0);
  EXPECT_EQ(host_->vec->clearbreak(host_->agent, 0), RDIError_NoSuchPoint);

  host_->write_word(sym_.mode, 1);
  RDI_PointHandle wh = 99;
  EXPECT_EQ(host_->vec->setwatch(host_->agent, sym_.watched, 0, 8, 0xFFFFFFFC, 0, &wh), RDIError_CantSetPoint);
  ASSERT_EQ(host_->vec->setwatch(host_->agent, sym_.watched, 0, 56, 0xFFFFFFFC, 0, &wh), 0);
  EXPECT_LT(wh, 4u);
  EXPECT_EQ(host_->execute(), RDIError_BreakpointReached);
  EXPECT_GE(pc(), sym_.writeWatched);
  EXPECT_LE(pc(), sym_.writeWatchedEnd);
  EXPECT_EQ(host_->vec->clearwatch(host_->agent, wh), 0);
}

TEST_F(RdiE2E, StepStopsEarlyOnAnInsertedBreakpoint) {
  open_default();
  run_to_main();
  EXPECT_EQ(host_->step(1), 0);
  const uint32_t first = pc();
  EXPECT_NE(first, sym_.main);
  EXPECT_EQ(host_->step(1), 0);
  const uint32_t second = pc();
  ASSERT_NE(second, first);

  ARMword to = sym_.main;
  ASSERT_EQ(host_->cpu_write(255, 1u << 16, &to), 0);
  RDI_PointHandle bp = 0;
  ASSERT_EQ(host_->vec->setbreak(host_->agent, second, 1, 0, 0, &bp), 0);
  RDI_PointHandle point = 0;
  EXPECT_EQ(host_->step(3, &point), RDIError_BreakpointReached);
  EXPECT_EQ(point, second);
  EXPECT_EQ(pc(), second);
  EXPECT_THAT(host_->lines, Contains("Debug: Enter RDI_Step() stop_others = 0, ninstr = 3.\n"));
}

TEST_F(RdiE2E, YieldCallbackStopsARun) {
  open_default();
  run_to_main();
  host_->register_yield();
  host_->on_yield = [this](int call) {
    if (call == 3) {
      ARMword a = 0, b = 0;
      EXPECT_EQ(host_->info(256, &a, &b), 0);
    }
    return 0;
  };
  EXPECT_EQ(host_->execute(), RDIError_BreakpointReached);
  EXPECT_EQ(host_->yield_calls, 3);
  EXPECT_THAT(host_->lines, Contains("Debug: IDE Stop key\n"));
  // Halted: the cached PC is the core's.
  EXPECT_EQ(host_->reg(15), pc());
  EXPECT_NE(pc(), 0u);
}

TEST_F(RdiE2E, WithoutYieldTheMessagePumpStopsARun) {
  int argc = 1;
  char name[] = "host";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  open_default();
  run_to_main();
  EXPECT_EQ(host_->Initialise(nullptr, nullptr), 1);
  int stops = 0;
  QMetaObject::invokeMethod(
      &app,
      [&] {
        ARMword a = 0, b = 0;
        EXPECT_EQ(host_->info(256, &a, &b), 0);
        ++stops;
      },
      Qt::QueuedConnection);
  EXPECT_EQ(host_->execute(), RDIError_BreakpointReached);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(host_->reg(15), pc());
}

TEST_F(RdiE2E, RegisterMaskMap) {
  open_default();
  run_to_main();
  const uint32_t control = host_->reg(28), faultmask = host_->reg(25), basepri = host_->reg(26);
  ARMword one = 1;
  EXPECT_EQ(host_->cpu_write(255, 1u << 24, &one), 0);
  EXPECT_EQ(host_->reg(24), 1u);
  EXPECT_EQ(host_->reg(28), control);
  EXPECT_EQ(host_->reg(25), faultmask);
  EXPECT_EQ(host_->reg(27), basepri);

  // Bit 13 in mode 1 names no register: its word stays, the next one is LR.
  ARMword pair[2] = {0xAAAAAAAA, 0};
  EXPECT_EQ(host_->cpu_read(1, (1u << 13) | (1u << 14), pair), 0);
  EXPECT_EQ(pair[0], 0xAAAAAAAAu);
  EXPECT_EQ(pair[1], host_->reg(14));
  EXPECT_THAT(host_->all_lines(), Not(HasSubstr("R13 = ")));

  const uint32_t xpsr = host_->reg(17);
  EXPECT_EQ(host_->reg(18), xpsr & 0xF8000000u);
  EXPECT_EQ(host_->reg(19), xpsr & 0x1FFu);
  const uint32_t msp = host_->reg(13, 0);
  EXPECT_GE(msp, 0x20000000u);
  EXPECT_LE(msp, 0x20004000u);
  EXPECT_EQ(host_->reg(13, 255), msp);  // thread mode on the main stack
}

TEST_F(RdiE2E, FlashIsReadUncachedUntilBothStacksAreKnown) {
  open_default();
  uint8_t b[4];
  const long long t0 = transfers();
  host_->read(0x100, b, 4);
  const long long t1 = transfers();
  host_->read(0x100, b, 4);
  const long long t2 = transfers();
  EXPECT_GT(t1 - t0, 0);
  EXPECT_GT(t2 - t1, 0);  // read again: not cached

  const ARMword psp = 0x20003000;
  ASSERT_EQ(host_->cpu_write(2, 1u << 13, &psp), 0);
  EXPECT_EQ(host_->reg(13, 2), psp);
  host_->reg(13, 0);
  host_->read(0x100, b, 4);
  const long long t3 = transfers();
  host_->read(0x100, b, 4);
  EXPECT_EQ(transfers() - t3, 0);
  EXPECT_EQ(image_word(image_, 0x100), uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24));
}

TEST_F(RdiE2E, PcWriteRules) {
  open_default();
  // The first PC write into the code region moves the vector table back.
  host_->write_word(kVtor, 0x20000000);
  ASSERT_EQ(host_->read_word(kVtor), 0x20000000u);
  ARMword v = sym_.resetHandler;
  ASSERT_EQ(host_->cpu_write(255, 1u << 16, &v), 0);
  EXPECT_EQ(host_->read_word(kVtor), 0u);
  host_->write_word(kVtor, 0x20000000);
  v = sym_.main;
  ASSERT_EQ(host_->cpu_write(255, 1u << 16, &v), 0);
  EXPECT_EQ(host_->read_word(kVtor), 0x20000000u);
  EXPECT_EQ(pc(), sym_.main);

  // A write to just past a BKPT is ignored; two further it is made.
  host_->write_word(0x20002000, 0xBF00BE00);  // BKPT, NOP
  v = 0x20002000;
  ASSERT_EQ(host_->cpu_write(255, 1u << 16, &v), 0);
  v = 0x20002002;
  ASSERT_EQ(host_->cpu_write(255, 1u << 16, &v), 0);
  EXPECT_EQ(pc(), 0x20002000u);
  EXPECT_THAT(host_->lines, Contains("Error: PC writing ignored, R15 = 0x20002000, *R15 = 0xbf00be00\n"));
  v = 0x20002004;
  ASSERT_EQ(host_->cpu_write(255, 1u << 16, &v), 0);
  EXPECT_EQ(pc(), 0x20002004u);
}

// A reset kind outside 0-3 in config.ini stands for the device's own kind:
// the reset still happens.
TEST_F(RdiE2E, UnknownResetModeStillResets) {
  for (const char* mode : {"7", "-1"}) {
    SCOPED_TRACE(mode);
    host_ = std::make_unique<rdihost::RdiHost>();
    ASSERT_TRUE(start_sim());
    host_->add_chip({"TESTM3"});
    host_->write_config(std::string("[Device]\nDevice=TESTM3\n[Adapter]\nAdapterName=ZulinkEx\nMaxClock=1000000\n"
                                    "[Debug]\nDebugPort=SWD\nResetMode=") + mode + "\nIfCacheRom=0\nIfPostRun=1\n");
    ASSERT_TRUE(host_->load());
    ASSERT_EQ(host_->open(), 0) << host_->all_lines();
    run_to_main();
    ARMword a = 0, b = 0;
    EXPECT_EQ(host_->info(36, &a, &b), 0);
    EXPECT_EQ(pc(), sym_.resetHandler);
    EXPECT_EQ(host_->close(), 0);
    zusim_.stop();
  }
}

// After a pull, and after a close, every call that reaches the target answers
// an error and gives nothing back: the host's buffer and register array keep
// what they held.
TEST_F(RdiE2E, CallsAfterPullOrCloseFailAndGiveNothing) {
  for (const bool pulled : {true, false}) {
    SCOPED_TRACE(pulled ? "pulled" : "closed");
    host_ = std::make_unique<rdihost::RdiHost>();
    open_default();
    run_to_main();
    if (pulled) zusim_.stop();
    else EXPECT_EQ(host_->vec->closeagent(host_->agent), 0);  // the host keeps its handle
    // The registers were read at the halt; the adapter is gone since.
    ARMword regs[14];
    std::fill(std::begin(regs), std::end(regs), 0xA5A5A5A5u);
    EXPECT_NE(host_->cpu_read(255, 0x1FFF, regs), 0);
    EXPECT_NE(host_->cpu_read(255, 0x1FFF | 1u << 16, regs), 0);
    EXPECT_EQ(std::vector<ARMword>(std::begin(regs), std::end(regs)), std::vector<ARMword>(14, 0xA5A5A5A5u));
    EXPECT_NE(host_->cpu_write(255, 0x1FFF, regs), 0);
    EXPECT_NE(host_->step(1), 0);
    EXPECT_NE(host_->step(3), 0);
    uint8_t buf[64];
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_NE(host_->write(0x20000000, buf, sizeof buf), 0);
    EXPECT_NE(host_->read(0x20000000, buf, sizeof buf), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + sizeof buf), std::vector<uint8_t>(sizeof buf, 0x5A));
    EXPECT_NE(host_->read(0, buf, 16), 0);  // flash, read uncached
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + sizeof buf), std::vector<uint8_t>(sizeof buf, 0x5A));
    ARMword a = 0, b = 0;
    EXPECT_NE(host_->info(36, &a, &b), 0);
    // A reset that could not happen left no register values behind either.
    EXPECT_NE(host_->cpu_read(255, 0x1FFF, regs), 0);
    EXPECT_EQ(regs[0], 0xA5A5A5A5u);
    if (pulled) host_->vec->closeagent(host_->agent);
    host_->agent = nullptr;
    zusim_.stop();
  }
}

TEST_F(RdiE2E, InfoAndMessagesWithAnAgent) {
  open_default();
  run_to_main();
  ARMword a = 0, b = 0;
  EXPECT_EQ(host_->info(36, &a, &b), 0);
  EXPECT_EQ(pc(), sym_.resetHandler);

  ARMword count = 1;
  alignas(8) uint8_t desc[sizeof(RDI_ModuleDesc)] = {};
  EXPECT_EQ(host_->info(28, &count, reinterpret_cast<ARMword*>(desc)), 0);
  EXPECT_EQ(count, 1u);
  RDI_ModuleDesc d;
  std::memcpy(&d, desc, sizeof d);
  EXPECT_STREQ(d.type, "ARM");
  EXPECT_EQ(d.rsv[4], 0x27);
  EXPECT_EQ(d.rdi, host_->vec);
  EXPECT_EQ(d.handle, host_->agent);

  char buf[300];
  EXPECT_EQ(host_->vec->errmess(host_->agent, buf, 300, 148), 35);
  EXPECT_STREQ(buf, "RDI Error Number: 0x00000094 (148).");
  EXPECT_EQ(host_->vec->errmess(host_->agent, buf, 10, 148), 9);
  EXPECT_STREQ(buf, "RDI Error");
  EXPECT_EQ(host_->vec->errmess(host_->agent, buf, 0, 148), 0);
}

// The block read of uncached memory, and DEMCR cleared by closing.
TEST_F(RdiE2E, BlockReadsAndTheTargetLeftAfterClose) {
  open_default();
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  ASSERT_EQ(host_->write(0x20000200, data.data(), unsigned(data.size())), 0);
  std::vector<uint8_t> back(data.size());
  const long long t0 = transfers();
  ASSERT_EQ(host_->read(0x20000200, back.data(), unsigned(back.size())), 0);
  EXPECT_EQ(back, data);
  EXPECT_LT(transfers() - t0, 40);  // two block reads, not 250 word reads

  run_to_main();
  RDI_PointHandle bp = 0, wh = 0;
  ASSERT_EQ(host_->vec->setbreak(host_->agent, sym_.flashFunc, 1, 0, 0, &bp), 0);
  ASSERT_EQ(host_->vec->setwatch(host_->agent, sym_.watched, 0, 63, 0xFFFFFFFC, 0, &wh), 0);
  ASSERT_EQ(host_->close(), 0);
  host_.reset();

  // Look at the target through a low level of the test's own.
  platform::set_install_dir_from(std::string(TARVEX_BIN_DIR) + "/");
  const std::string global = simtest::test_dir() + "/install/global.xml";
  ASSERT_TRUE(config_loadFrom(global.c_str()));
  ASSERT_TRUE(device_load("TESTM3"));
  const debug_lowlevel* ll = lowlevel_find("Cortex-M3", "ZulinkEx", PORT_SWD);
  ASSERT_NE(ll, nullptr);
  ASSERT_EQ(ll->init(device_get()->debugSetting), 1);
  ASSERT_EQ(ll->open(1000000), 1);
  ASSERT_EQ(ll->checkIdcode(), 1);
  ll->powerUp();
  EXPECT_EQ(ll->readMem32(kDemcr), 0u);
  ll->close();
  ll->unload();
  device_release();
}

// Uncached reads in block spans over both low levels (block sizes 1024 and
// 512), with unaligned heads and tails.
TEST_F(RdiE2E, BlockReadsOverBothPorts) {
  for (const char* port : {"SWD", "JTAG"}) {
    SCOPED_TRACE(port);
    host_.reset();
    zusim_.stop();
    host_ = std::make_unique<rdihost::RdiHost>();
    ASSERT_TRUE(start_sim());
    host_->add_chip({"TESTM3"});
    configure("TESTM3", "ZulinkEx", port);
    ASSERT_TRUE(host_->load());
    ASSERT_EQ(host_->open(), 0) << host_->all_lines();
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 5);
    ASSERT_EQ(host_->write(0x20000200, data.data(), unsigned(data.size())), 0);
    struct span {
      uint32_t offset, length;
    };
    for (const span sp : {span{0, 1000}, {1, 2999}, {2, 1023}, {0x1FE, 7}, {3, 1}}) {
      std::vector<uint8_t> back(sp.length);
      ASSERT_EQ(host_->read(0x20000200 + sp.offset, back.data(), sp.length), 0);
      EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + sp.offset))
          << "offset " << sp.offset << " length " << sp.length;
    }
  }
}

// The library's generic table in this process, in the RDI variant and in the
// flash programmer's: only the RDI variant switches the flash patch unit off.
TEST_F(RdiE2E, ClearingAllBreakpointsSwitchesTheFlashPatchUnitOff) {
  ASSERT_TRUE(start_sim());
  host_->add_chip({"TESTM3"});
  platform::set_install_dir_from(std::string(TARVEX_BIN_DIR) + "/");
  ASSERT_TRUE(config_loadFrom((host_->install() + "/global.xml").c_str()));
  ASSERT_TRUE(device_load("TESTM3"));
  adapter_setting s{};
  std::snprintf(s.adapterName, sizeof s.adapterName, "ZulinkEx");
  s.clock = 1000000;
  s.resetType = RESET_SYSTEM;
  for (library_variant_kind kind : {VARIANT_RDI, VARIANT_ZUFLASH}) {
    SCOPED_TRACE(kind);
    variant_select(kind);
    ASSERT_EQ(uplevel_cmx.init(device_get(), &s), 1);
    ASSERT_EQ(uplevel_cmx.connect(), 1);
    const debug_lowlevel* ll = uplevel_cmx.getLowlevel();
    ASSERT_EQ(uplevel_cmx.setBreakpoint(sym_.flashFunc), 1);
    EXPECT_EQ(ll->readMem32(kFpCtrl) & 1u, 1u);
    uplevel_cmx.clearAllBreakpoints();
    EXPECT_EQ(ll->readMem32(kFpCtrl) & 1u, kind == VARIANT_RDI ? 0u : 1u);
    uplevel_cmx.disconnect(0);
  }
  variant_reset();
  device_release();
}

}  // namespace
}  // namespace rditest

namespace rditest {
namespace {

// The same driver on the Cortex-M0 core model: connect, memory, a run to a
// breakpoint and a step.
TEST_F(RdiTarget, CortexM0Session) {
  ASSERT_TRUE(start_sim("m0"));
  host_->add_chip({"TESTM0", "Cortex-M0"});
  configure("TESTM0");
  ASSERT_TRUE(host_->load());
  ASSERT_EQ(host_->open(), 0) << host_->all_lines();
  EXPECT_EQ(pc(), sym_.resetHandler);
  host_->write_word(0x20001000, 0xCAFEF00D);
  EXPECT_EQ(host_->read_word(0x20001000), 0xCAFEF00Du);
  run_to_main();
  RDI_PointHandle bp = 0;
  ASSERT_EQ(host_->vec->setbreak(host_->agent, sym_.flashFunc, 1, 0, 0, &bp), 0);
  EXPECT_EQ(host_->execute(), RDIError_BreakpointReached);
  EXPECT_EQ(pc(), sym_.flashFunc);
  EXPECT_EQ(host_->step(1), 0);
  EXPECT_NE(pc(), sym_.flashFunc);
  EXPECT_EQ(host_->close(), 0);
}

}  // namespace
}  // namespace rditest

namespace rditest {
namespace {

// A fault that strikes once, after `at` bulk transfers, and leaves the link
// working.
std::string fault_at(const std::string& kind, long long at) {
  return kind + (kind == "sticky-error" ? "@" : ":") + std::to_string(at);
}

class RdiFaults : public RdiTarget {
 protected:
  // A new session on a zusim with `fault` (none when empty); with `cached`,
  // the stack pointers and the PC set as the IDE leaves them, so that flash
  // and RAM are read through the driver's cache.
  void reopen(const std::string& fault, bool cached) {
    host_.reset();
    zusim_.stop();
    host_ = std::make_unique<rdihost::RdiHost>();
    open_default(fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--fault", fault});
    if (!cached) return;
    const ARMword top = 0x20004000, pc = sym_.resetHandler;
    for (const unsigned mode : {0u, 2u}) {
      ASSERT_EQ(host_->cpu_write(mode, 1u << 13, &top), 0);
      ASSERT_EQ(host_->reg(13, mode), top);
    }
    ASSERT_EQ(host_->cpu_write(255, 1u << 16, &pc), 0);
  }

  // A read that a fault may strike: asked once more when it fails.
  int read_again_once(uint32_t at, std::vector<uint8_t>& buf) {
    const int r = host_->read(at, buf.data(), unsigned(buf.size()));
    return r == 0 ? r : host_->read(at, buf.data(), unsigned(buf.size()));
  }
};

// A cached read whose transfer was lost, or whose access the debug port
// refused, answers an error and keeps nothing: once the link works again the
// same range reads as the flash holds it.
TEST_F(RdiFaults, AFailedCachedReadLeavesNothingInTheCache) {
  constexpr unsigned kLen = 256;  // two cache blocks of the program, no erased bytes
  ASSERT_GE(image_.size(), kLen);
  const std::vector<uint8_t> flash(image_.begin(), image_.begin() + kLen);
  reopen("", true);
  std::vector<uint8_t> buf(kLen);
  const long long from = transfers();
  ASSERT_EQ(host_->read(0, buf.data(), kLen), 0);
  const long long to = transfers();
  ASSERT_EQ(buf, flash);
  ASSERT_GT(to, from);
  for (const char* kind : {"drop-out", "no-reply", "sticky-error"}) {
    int failed = 0;
    for (long long at = from; at < to; ++at) {
      SCOPED_TRACE(fault_at(kind, at));
      reopen(fault_at(kind, at), true);
      std::fill(buf.begin(), buf.end(), 0x5A);
      const int first = host_->read(0, buf.data(), kLen);
      failed += first != 0;
      EXPECT_EQ(buf, first == 0 ? flash : std::vector<uint8_t>(kLen, 0x5A));
      for (int again = 0; again < 2; ++again) {
        std::fill(buf.begin(), buf.end(), 0x5A);
        EXPECT_EQ(host_->read(0, buf.data(), kLen), 0);
        EXPECT_EQ(buf, flash);
      }
    }
    EXPECT_GT(failed, 0) << kind << " never struck the read";
  }
}

// A RAM download whose accesses the debug port refused answers an error;
// one that answers success is in RAM. With RAM read through the cache, what
// a read gives after a refused write is what a new connection reads too.
TEST_F(RdiFaults, AWriteTheDebugPortRefusedIsNoDownload) {
  constexpr uint32_t kAt = 0x20001000, kLen = 1024;
  std::vector<uint8_t> data(kLen);
  for (uint32_t i = 0; i < kLen; ++i) data[i] = uint8_t(i * 7 + 1);
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    reopen("", cached);
    std::vector<uint8_t> back(kLen);
    if (cached) {
      ASSERT_EQ(host_->read(kAt, back.data(), kLen), 0);  // the cache holds the range
    }
    const long long from = transfers();
    ASSERT_EQ(host_->write(kAt, data.data(), kLen), 0);
    const long long to = transfers();
    int refused = 0;
    for (long long at = from; at < to; ++at) {
      SCOPED_TRACE(at);
      reopen(fault_at("sticky-error", at), cached);
      if (cached) {
        ASSERT_EQ(read_again_once(kAt, back), 0);
      }
      const int w = host_->write(kAt, data.data(), kLen);
      refused += w != 0;
      ASSERT_EQ(read_again_once(kAt, back), 0);
      if (w == 0) {
        EXPECT_EQ(back, data);
        continue;
      }
      if (!cached) continue;
      ASSERT_EQ(host_->close(), 0);
      ASSERT_EQ(host_->open(), 0);
      std::vector<uint8_t> fresh(kLen);
      ASSERT_EQ(host_->read(kAt, fresh.data(), kLen), 0);
      EXPECT_EQ(back, fresh);
    }
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
}  // namespace rditest
