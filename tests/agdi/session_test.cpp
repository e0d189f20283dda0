// Whole debugging sessions: the simulated host drives tarvex-agdi.so, which
// reaches zusim through the real adapter plug-in and USB driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "session_fixture.h"

namespace agdi_test {
namespace {

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST_F(SessionTest, StartFeaturesAndEnd) {
  ASSERT_TRUE(startSim()) << sim_.output();
  EXPECT_EQ(host_.drv.DllUv3Cap(2, nullptr), 7u);
  // Before the features are set every item answers 0.
  for (uint32_t n = 0; n < 16; ++n) EXPECT_EQ(host_.drv.AG_Init(AG_GETFEATURE | n, nullptr), 0u) << n;

  // The IDE's order: EnumUvARM7 first, then the pointers and the callback
  // (which is asked for the host state at once), then AG_INITFEATURES.
  ASSERT_EQ(enumerate(options()), 7u) << read_text(dir_ + "/prompt.log");
  host_.initItems();
  EXPECT_EQ(host_.hostStateAsked, 1);
  ASSERT_EQ(host_.drv.AG_Init(AG_INITFEATURES, nullptr), 0u);
  for (uint32_t n = 0; n < 16; ++n)
    EXPECT_EQ(host_.drv.AG_Init(AG_GETFEATURE | n, nullptr), (n == 1 || n == 7 || n == 14) ? 1u : 0u) << n;
  ASSERT_NE(host_.regview, nullptr);
  EXPECT_EQ(host_.regview->itemCount, 35u);
  EXPECT_EQ(host_.regview->groupCount, 4u);
  // The PC word holds the halted core's PC.
  uint32_t pc = 0;
  EXPECT_EQ(host_.drv.AG_RegAcc(1, 15, &pc), 0u);
  EXPECT_EQ(host_.curPc, pc);

  host_.drv.AG_Init(AG_EXECITEM | AG_SETHOSTFLAG, nullptr);
  EXPECT_EQ(host_.state.hostFlags & 0x40, 0x40u);
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 1u);
  EXPECT_TRUE(host_.commands.empty());
}

TEST_F(SessionTest, MemoryAndRegisters) {
  startSession();
  // RAM written and read back; the read clears the record's second word.
  uint8_t data[64];
  for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  agdi_addr a{0x20003001, 0};
  EXPECT_EQ(host_.drv.AG_MemAcc(2, data, &a, sizeof data), 0u);
  uint8_t back[64] = {};
  a.second = 0x55;
  EXPECT_EQ(host_.drv.AG_MemAcc(1, back, &a, sizeof back), 0u);
  EXPECT_EQ(a.second, 0u);
  EXPECT_EQ(std::memcmp(data, back, sizeof data), 0);

  // A register written through the view is seen by the next refresh and by AG_RegAcc.
  agdi_reg_item* r0 = &host_.regview->items[0];
  const uint32_t v = 0x12345678;
  EXPECT_EQ(host_.regview->set(r0, &v), 1);
  host_.regview->refresh(r0);
  EXPECT_STREQ(r0->text, "0x12345678");
  EXPECT_EQ(r0->changed, 1);
  uint32_t got = 0;
  host_.drv.AG_RegAcc(1, 0, &got);
  EXPECT_EQ(got, v);
  const uint32_t r1 = 0xCAFEF00D;
  host_.drv.AG_RegAcc(2, 1, const_cast<uint32_t*>(&r1));
  uint32_t block[22] = {};
  EXPECT_EQ(host_.drv.AG_AllReg(1, block), 0u);
  EXPECT_EQ(block[0], v);
  EXPECT_EQ(block[1], r1);
  EXPECT_EQ(host_.drv.AG_AllReg(7, block), 3u);
  EXPECT_EQ(host_.drv.AG_RegAcc(9, 0, &got), 3u);
  EXPECT_TRUE(host_.commands.empty());
}

TEST_F(SessionTest, DownloadThenRunStepAndBreak) {
  startSession();
  downloadBlinky();
  EXPECT_TRUE(host_.chunkFromOtherThread);
  const std::vector<uint8_t> image = read_bytes(std::string(AGDI_TARGET_DIR) + "/blinky.bin");
  std::vector<uint8_t> flash(image.size());
  agdi_addr a{0, 0};
  host_.drv.AG_MemAcc(1, flash.data(), &a, static_cast<uint32_t>(flash.size()));
  EXPECT_EQ(flash, image);
  EXPECT_TRUE(contains(host_.printed, "Erasing Done."));
  EXPECT_TRUE(contains(host_.printed, "Programming Done:"));
  EXPECT_TRUE(contains(host_.printed, "Verify Done."));
  const std::vector<std::string> p = prompts();
  EXPECT_TRUE(contains(p, "progress 5 Flash Loading: "));
  EXPECT_TRUE(contains(p, "progress 5 Flash Verify: "));
  EXPECT_TRUE(contains(p, "progress close"));

  // After the reset the core stands at the program's entry.
  const uint32_t entry = symbol("Reset_Handler");
  EXPECT_EQ(host_.curPc, entry);

  // A breakpoint in the loop stops the run there.
  const uint32_t tick = symbol("tick");
  agdi_addr bp{tick, 0};
  EXPECT_EQ(host_.drv.AG_BpInfo(11, &bp), 0x400u);
  EXPECT_EQ(host_.drv.AG_BpInfo(1, &bp), 0x400u);  // inserted
  EXPECT_EQ(goStepBounded(4, nullptr), 0u);
  EXPECT_EQ(host_.curPc, tick);
  EXPECT_EQ(host_.drv.AG_BpInfo(10, &bp), 0u);
  EXPECT_EQ(host_.drv.AG_BpInfo(1, &bp), 0u);  // gone

  // Steps move the PC; zero steps only read it.
  const uint32_t before = host_.curPc;
  host_.curPc = 0;
  EXPECT_EQ(host_.drv.AG_GoStep(2, 0, nullptr), 0u);
  EXPECT_EQ(host_.curPc, before);
  EXPECT_EQ(host_.drv.AG_GoStep(2, 3, nullptr), 0u);
  EXPECT_NE(host_.curPc, before);

  // Run to an address, then the counter has moved on.
  const uint32_t counter = symbol("counter");
  const uint32_t c0 = readWord(counter);
  agdi_addr to{tick, 0};
  EXPECT_EQ(goStepBounded(3, &to), 0u);
  EXPECT_EQ(host_.curPc, tick);
  EXPECT_EQ(goStepBounded(3, &to), 0u);
  EXPECT_NE(readWord(counter), c0);

  // A run stopped by a halt from another thread.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host_.drv.AG_GoStep(1, 0, nullptr);
  });
  EXPECT_EQ(host_.drv.AG_GoStep(4, 0, nullptr), 0u);
  stopper.join();
  EXPECT_TRUE(host_.commands.empty());
}

// "Go" from a breakpoint, ten times: each run calls tick once more and stops
// at its breakpoint again; a step from it moves one instruction.
TEST_F(SessionTest, TenGoesFromABreakpointStopThereTenTimes) {
  startSession();
  downloadBlinky();
  const uint32_t tick = symbol("tick"), counter = symbol("counter");
  agdi_addr bp{tick, 0};
  ASSERT_EQ(host_.drv.AG_BpInfo(11, &bp), 0x400u);
  ASSERT_EQ(goStepBounded(4, nullptr), 0u);
  ASSERT_EQ(host_.curPc, tick);
  const uint32_t first = readWord(counter);
  for (uint32_t round = 1; round <= 10; ++round) {
    EXPECT_EQ(goStepBounded(4, nullptr), 0u);
    EXPECT_EQ(host_.curPc, tick) << "round " << round;
    EXPECT_EQ(readWord(counter), first + round) << "round " << round;
  }
  EXPECT_EQ(host_.drv.AG_GoStep(2, 1, nullptr), 0u);
  EXPECT_EQ(host_.curPc, tick + 2);
  EXPECT_EQ(host_.drv.AG_BpInfo(1, &bp), 0x400u) << "still inserted";
  EXPECT_TRUE(host_.commands.empty());
}

TEST_F(SessionTest, AccessBreakpointsProgramTheWatchUnit) {
  startSession();
  agdi_bp bp{};
  bp.flags = 2 | 0x10;
  bp.addr = 0x20004000;
  bp.elemSize = 4;
  bp.count = 1;
  struct kase {
    uint16_t access;
    uint32_t function;
  };
  for (const kase k : {kase{1, 5}, kase{2, 6}, kase{3, 7}}) {
    bp.access = k.access;
    EXPECT_EQ(host_.drv.AG_BreakFunc(7, 0, nullptr, &bp), &bp) << k.access;
    EXPECT_EQ(readWord(0xE0001020), bp.addr);
    EXPECT_EQ(readWord(0xE0001028) & 0xF, k.function) << k.access;
    EXPECT_EQ(host_.drv.AG_BreakFunc(2, 0, nullptr, &bp), nullptr);
    EXPECT_EQ(readWord(0xE0001028) & 0xF, 0u);
  }
  // An unknown access kind does nothing.
  bp.access = 0;
  EXPECT_EQ(host_.drv.AG_BreakFunc(4, 0, nullptr, &bp), nullptr);
  EXPECT_EQ(readWord(0xE0001028) & 0xF, 0u);
  EXPECT_EQ(host_.drv.AG_BreakFunc(5, 0, nullptr, &bp), nullptr);
}

TEST_F(SessionTest, FeaturesWithARunningCoreEndTheConnection) {
  startSession();
  downloadBlinky();
  // The program runs (it never stops by itself) while the IDE asks again.
  std::thread runner([&] { EXPECT_EQ(goStepBounded(4, nullptr), 0u); });
  constexpr uint32_t kDhcsr = 0xE000EDF0, kSHalt = 1u << 17;
  for (int i = 0; i < 10000 && (readWord(kDhcsr) & kSHalt) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(readWord(kDhcsr) & kSHalt, 0u) << "the core did not start";
  EXPECT_EQ(host_.drv.AG_Init(AG_INITFEATURES, nullptr), 1u);
  runner.join();  // the disconnect ended the run's wait
  EXPECT_TRUE(contains(prompts(), "box Tarvex-Driver warning: Error:Unknown error!"));
  // The feature word keeps the value of the first AG_INITFEATURES.
  for (uint32_t n : {1u, 7u, 14u}) EXPECT_EQ(host_.drv.AG_Init(AG_GETFEATURE | n, nullptr), 1u) << n;
  // The table stays bound, its connection ended: memory reads nothing now.
  EXPECT_EQ(readWord(0x20000000), 0u);
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 1u);
}

TEST_F(SessionTest, RunToAddressWithoutAFreeComparatorIsRefused) {
  startSession();
  downloadBlinky();
  // Six breakpoints in flash take every code comparator of the Cortex-M3.
  for (uint32_t i = 0; i < 6; ++i) {
    agdi_addr bp{0x100 + 8 * i, 0};
    ASSERT_EQ(host_.drv.AG_BpInfo(11, &bp), 0x400u) << i;
  }
  const uint32_t pc = host_.curPc;
  agdi_addr to{symbol("tick"), 0};
  EXPECT_EQ(host_.drv.AG_GoStep(3, 0, &to), 0u);
  EXPECT_TRUE(contains(prompts(), "box Tarvex-Driver error: This target device does not support all the defined "
                                  "breakpoints!\\nPlease reduce the number of breakpoints and start again."));
  EXPECT_EQ(host_.state.status & 8, 8u);
  EXPECT_EQ(host_.curPc, pc);
  // One comparator freed: the same run reaches the address.
  agdi_addr first{0x100, 0};
  EXPECT_EQ(host_.drv.AG_BpInfo(10, &first), 0u);
  EXPECT_EQ(goStepBounded(3, &to), 0u);
  EXPECT_EQ(host_.curPc, to.addr);
  EXPECT_TRUE(host_.commands.empty());
}

TEST_F(SessionTest, HostBreakpointListAndFixedAnswers) {
  // Without a connection the fixed answers still come.
  host_.initItems();
  agdi_addr a{0x100, 0};
  EXPECT_EQ(host_.drv.AG_BpInfo(8, &a), 0x200u);
  EXPECT_EQ(host_.drv.AG_BpInfo(9, &a), 0x800u);
  EXPECT_EQ(host_.drv.AG_BpInfo(11, &a), 0u);
  EXPECT_EQ(host_.drv.AG_BpInfo(1, &a), 0u);

  agdi_bp n3{nullptr, 0x10, 3, 0, 0, 0}, n2{&n3, 0x11, 2, 0, 0, 0}, n1{&n2, 0x10, 1, 0, 0, 0};
  host_.state.bpFirst = &n1;
  host_.state.bpLast = &n3;
  EXPECT_EQ(host_.drv.AG_BpInfo(5, nullptr), 0u);
  EXPECT_EQ(n1.flags, 0u);
  EXPECT_EQ(n2.flags, 1u);
  EXPECT_EQ(n3.flags, 0u);
  EXPECT_EQ(host_.forceUpdates, 1);
  // Clearing empties the list; bit 8 at the update word suppresses the forced update.
  host_.state.updateFlags = 8;
  EXPECT_EQ(host_.drv.AG_BpInfo(6, nullptr), 0u);
  EXPECT_EQ(host_.state.bpFirst, nullptr);
  EXPECT_EQ(host_.state.bpLast, nullptr);
  EXPECT_EQ(host_.forceUpdates, 1);
  host_.state.updateFlags = 0;
  EXPECT_EQ(host_.drv.AG_BpInfo(6, nullptr), 0u);
  EXPECT_EQ(host_.forceUpdates, 2);
}

TEST_F(SessionTest, FeaturesWithoutConnectionAnswerOne) {
  host_.initItems();
  EXPECT_EQ(host_.drv.AG_Init(AG_INITFEATURES, nullptr), 1u);
  EXPECT_TRUE(contains(prompts(), "box Tarvex-Driver warning: Error:Unknown error!"));
  EXPECT_EQ(host_.drv.AG_Init(AG_GETFEATURE | 1, nullptr), 0u);
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr), 1u);
}

TEST_F(SessionTest, OversizeDownloadWriteRefusedOnceShown) {
  startSession();
  uint8_t buf[0x40] = {};
  struct kase {
    uint32_t addr;
    uint32_t answer;
  };
  // RAM is 0x20000000..0x20008000; flash below it is written unchecked.
  for (const kase k : {kase{0x00001000, 0}, kase{0x20007FC0, 0}, kase{0x20007FF0, 5}, kase{0xFFFFFFF0, 5},
                       kase{0x20007FE0, 5}}) {
    agdi_addr a{k.addr, 0};
    EXPECT_EQ(host_.drv.AG_MemAcc(3, buf, &a, sizeof buf), k.answer) << std::hex << k.addr;
  }
  const std::vector<std::string> p = prompts();
  EXPECT_EQ(std::count_if(p.begin(), p.end(),
                          [](const std::string& l) { return l.find("target image file size is too large") != std::string::npos; }),
            1);
  EXPECT_EQ(host_.commands, std::vector<std::string>{"EXIT"});
}

TEST_F(SessionTest, StaleSettingsErrorDoesNotEndTheSession) {
  // A clock of 0 in the stored options leaves error 3 behind while the
  // connection itself succeeds; the session must not be ended for it.
  startSession(" --link-clk=0");
  uint8_t b[4];
  agdi_addr a{0x20000000, 0};
  EXPECT_EQ(host_.drv.AG_MemAcc(1, b, &a, 4), 0u);
  EXPECT_EQ(host_.drv.AG_GoStep(2, 1, nullptr), 0u);
  EXPECT_TRUE(host_.commands.empty());
}

TEST_F(SessionTest, UnknownPortInTheOptionsIsAnInvalidPort) {
  // A port value that is no port is refused as it is read: the session runs on
  // the port in force, like any other refused setting.
  startSession(" --debug-port=7");
  EXPECT_FALSE(contains(prompts(), "Device not found"));
  uint8_t b[4];
  agdi_addr a{0x20000000, 0};
  EXPECT_EQ(host_.drv.AG_MemAcc(1, b, &a, 4), 0u);
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
  // When the connection fails as well, the port's own error is the one shown.
  sim_.stop();
  EXPECT_EQ(enumerate(options(" --debug-port=7")), 1u);
  EXPECT_TRUE(contains(prompts(), "Adapter open failed!\\nError info: Invalid port"))
      << read_text(dir_ + "/prompt.log");
}

// A read that failed gives the host nothing: its buffer keeps what it held.
TEST_F(SessionTest, PulledAdapterEndsTheSessionThroughExit) {
  startSession();
  sim_.stop();
  for (const uint16_t code : {1, 4}) {
    uint8_t b[256];
    std::memset(b, 0x5A, sizeof b);
    agdi_addr a{0x20001000, 0};
    EXPECT_EQ(host_.drv.AG_MemAcc(code, b, &a, sizeof b), 1u) << code;
    EXPECT_EQ(std::vector<uint8_t>(b, b + sizeof b), std::vector<uint8_t>(sizeof b, 0x5A)) << code;
  }
  EXPECT_EQ(host_.commands, (std::vector<std::string>{"EXIT", "EXIT"}));
}

// A reset kind outside 0-2 in the stored options, at the start of debugging
// and in the setup request: the reset still happens (the device's own kind).
TEST_F(SessionTest, UnknownResetKindStillResets) {
  startSession(" --reset=9");
  downloadBlinky();
  const uint32_t entry = symbol("Reset_Handler");
  EXPECT_EQ(host_.drv.AG_GoStep(2, 5, nullptr), 0u);
  ASSERT_NE(host_.curPc, entry);
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr), 0u);
  EXPECT_EQ(host_.curPc, entry);

  char buf[2048];
  std::snprintf(buf, sizeof buf, "%s", options(" --reset=9").c_str());
  const std::string module = agdi_host::Host::modulePath(root_);
  agdi_uv3cap_info info{module.c_str(), sizeof buf, buf, project_.c_str()};
  EXPECT_EQ(host_.drv.DllUv3Cap(110, &info), 1u);
  EXPECT_EQ(std::string(buf).find("--reset=9"), std::string::npos) << buf;
  EXPECT_EQ(host_.drv.AG_GoStep(2, 5, nullptr), 0u);
  ASSERT_NE(host_.curPc, entry);
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr), 0u);
  EXPECT_EQ(host_.curPc, entry);
}

// After a pull, and after a failed download left the connection closed, a
// reset answers 1 and leaves the host's PC word alone.
TEST_F(SessionTest, ResetThatCannotHappenAnswersOne) {
  startSession();
  host_.curPc = 0x1234;
  sim_.stop();
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr), 1u);
  EXPECT_EQ(host_.curPc, 0x1234u);
  host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr);

  startSession();
  host_.image = {{0x17FF0, std::vector<uint8_t>(32, 0x22)}};  // beyond the algorithm: fails
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 1u);
  host_.curPc = 0x1234;
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr), 1u);
  EXPECT_EQ(host_.curPc, 0x1234u);
}

// Crafted projects whose nesting the parser would follow tens of thousands of
// levels deep: the start of debugging and the setup request end normally and
// keep the device read before. Run in a child process, so that a crash is a
// failure of this test alone.
TEST_F(SessionTest, CraftedDeepProjectsEndWithoutCrash) {
  ASSERT_TRUE(startSim()) << sim_.output();
  auto repeat = [](const std::string& open, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += open;
    return s;
  };
  const std::string good = read_text(project_);
  const std::string crafted[] = {"</<a?>" + repeat("<a>", 100000), "<A>" + repeat("&#<#;<a>", 60000)};
  auto run = [&] {
        int failed = 0;
        for (const std::string& text : crafted) {
          write_text(project_, good);
          failed |= enumerate(options()) != 7 ? 1 : 0;
          host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr);
          write_text(project_, text);
          failed |= enumerate(options()) != 7 ? 2 : 0;  // the device read before stays
          host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr);
          char buf[2048];
          std::snprintf(buf, sizeof buf, "%s", options().c_str());
          const std::string module = agdi_host::Host::modulePath(root_);
          agdi_uv3cap_info info{module.c_str(), sizeof buf, buf, project_.c_str()};
          failed |= host_.drv.DllUv3Cap(110, &info) != 1 ? 4 : 0;
        }
        std::fflush(nullptr);
        std::_Exit(failed);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  write_text(project_, good);
}

TEST_F(SessionTest, EnumerateFailures) {
  ASSERT_TRUE(startSim()) << sim_.output();
  // No such device in the project.
  write_text(project_, "<Project><Targets><Target><TargetName>Target 1</TargetName><TargetOption>"
                       "<TargetCommonOption><Device>NOPE1234</Device></TargetCommonOption></TargetOption>"
                       "</Target></Targets></Project>");
  EXPECT_EQ(enumerate(options()), 1u);
  EXPECT_TRUE(contains(prompts(), "Set Device Failed !\\nError info: "));

  // The project found through an upper-case extension; an adapter without plug-in.
  std::filesystem::rename(project_, dir_ + "/proj/Blinky.UVPROJ");
  project_ = dir_ + "/proj/Blinky.UVPROJ";
  write_text(project_, "<Project><Targets><Target><TargetName>Target 1</TargetName><TargetOption>"
                       "<TargetCommonOption><Device>LM3S1435</Device></TargetCommonOption></TargetOption>"
                       "</Target></Targets></Project>");
  std::filesystem::remove(root_ + "/ARM/BIN/IZulinkEx.so");
  EXPECT_EQ(enumerate(options()), 1u);
  EXPECT_TRUE(contains(prompts(), "Adapter open failed!\\nError info: Could not load the dependent dll"));
}

TEST_F(SessionTest, Uv2ProjectGivesEachTargetItsOwnDevice) {
  const std::string uv2 = dir_ + "/proj/Multi.Uv2";
  write_text(uv2,
             "### uVision2 Project, (C) Keil Software\r\n### Do not modify !\r\n\r\n"
             "Target (Target 1), 0x0004 // Tools: 'ARM-ADS'\r\nTarget (Target 2), 0x0004 // Tools: 'ARM-ADS'\r\n\r\n"
             "Group (Source Group 1)\r\n\r\nFile 1,1,<.\\main.c><main.c>\r\n\r\n"
             "Options 1,0,0  // Target 'Target 1'\r\n Device (LM3S1435)\r\n Vendor (TI)\r\n OutName (Target 1)\r\nEndOpt\r\n\r\n"
             "Options 2,0,0  // Target 'Target 2'\r\n Device (VC7128)\r\n Vendor (Tessaro)\r\n OutName (Target 2)\r\nEndOpt\r\n");
  struct kase {
    const char* target;
    const char* chip;
    uint32_t registerItems;  // the register view of the device's core
  };
  for (const kase k : {kase{"Target 2", "VC7128", 31}, kase{"Target 1", "LM3S1435", 35}}) {
    ASSERT_TRUE(sim_.start({"--chip", k.chip})) << sim_.output();
    setenv("TARVEX_SIM", sim_.socket().c_str(), 1);
    agdi_enum_info info = agdi_host::Host::enumInfo(root_, dir_ + "/proj/" + k.target + ".axf", options());
    info.projectPath = uv2.c_str();
    const agdi_host::Host::StartAnswers a = host_.startDebugging(info);
    ASSERT_EQ(a.enumerate, 7u) << k.target << ": " << read_text(dir_ + "/prompt.log");
    ASSERT_EQ(a.features, 0u) << k.target;
    ASSERT_NE(host_.regview, nullptr);
    EXPECT_EQ(host_.regview->itemCount, k.registerItems) << k.target;
    EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
    host_.regview = nullptr;
    sim_.stop();
  }
}

TEST_F(SessionTest, SetupRequestReadsProjectAndRewritesOptions) {
  host_.initItems();
  char buf[2048];
  std::snprintf(buf, sizeof buf, "%s", options().c_str());
  const std::string module = agdi_host::Host::modulePath(root_);
  agdi_uv3cap_info info{module.c_str(), sizeof buf, buf, project_.c_str()};
  EXPECT_EQ(host_.drv.DllUv3Cap(110, &info), 1u);
  EXPECT_TRUE(contains(prompts(), "setup page 1"));
  EXPECT_EQ(std::string(buf),
            "setcontext --link-name=\"ZulinkEx\" --link-clk=1000000 --debug-port=0 --reset=2 --ifrun=0 --erase=2 "
            "--cache-code=0 --ifverify=1 --con-opt=0 --driver=\"" + flm_ + "\"");
  EXPECT_EQ(host_.drv.DllUv3Cap(1, &info), 1u);
  EXPECT_TRUE(contains(prompts(), "setup page 0"));
  EXPECT_EQ(host_.drv.DllUv3Cap(5, &info), 0u);
  EXPECT_EQ(host_.drv.DllUv3Cap(100, &info), 1u);
}

}  // namespace
}  // namespace agdi_test
