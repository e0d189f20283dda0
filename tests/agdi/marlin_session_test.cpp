// The partner's Mar-Lin adapter through the simulated host: a stored
// "Mar-Lin" reaches the partner bridge and the real IMarlin plug-in, which
// talks to zusim's simulated Mar-Lin adapter and a partner chip whose flash
// lives in a file; the download runs the partner's FLM algorithm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "session_fixture.h"

namespace agdi_test {
namespace {

namespace fs = std::filesystem;

bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class KeilMarlinSession : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    useChip("VC7128", "vc7xx_icp_algo.FLM");
  }

  // The project names `chip`, the partner algorithm `flm` is installed, and
  // zusim serves the chip with its flash in a file of its own: erased, or
  // `bootable`: a vector table whose reset handler is a loop at 0x100 (a
  // blank chip faults at every reset, before any algorithm runs).
  void useChip(const std::string& chip, const std::string& flm, bool bootable = false,
               const std::vector<std::string>& fault = {}) {
    sim_.stop();
    partnerFlm_ = root_ + "/ARM/Flash/" + flm;
    fs::copy_file(std::string(TARVEX_BIN_DIR) + "/" + flm, partnerFlm_, fs::copy_options::overwrite_existing);
    write_text(project_,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n <Targets>\n  <Target>\n"
               "   <TargetName>Target 1</TargetName>\n   <TargetOption>\n    <TargetCommonOption>\n"
               "     <Device>" + chip + "</Device>\n     <Vendor>Tessaro</Vendor>\n    </TargetCommonOption>\n"
               "   </TargetOption>\n  </Target>\n </Targets>\n</Project>\n");
    flashFile_ = dir_ + "/" + chip + "_flash.bin";
    fs::remove(flashFile_);
    if (bootable) {
      std::vector<uint8_t> boot(0x104, 0xFF);
      const uint8_t vectors[] = {0x00, 0x10, 0x00, 0x20, 0x01, 0x01, 0x00, 0x00}, loop[] = {0xFE, 0xE7};
      std::copy(std::begin(vectors), std::end(vectors), boot.begin());
      std::copy(std::begin(loop), std::end(loop), boot.begin() + 0x100);
      write_text(flashFile_, std::string(boot.begin(), boot.end()));
    }
    statsFile_ = dir_ + "/" + chip + "_stats.json";
    std::vector<std::string> args = {"--chip", chip, "--flash-file", flashFile_, "--stats", statsFile_};
    args.insert(args.end(), fault.begin(), fault.end());
    ASSERT_TRUE(sim_.start(args)) << sim_.output();
    setenv("TARVEX_SIM", sim_.socket().c_str(), 1);
  }

  std::string marlinOptions(const std::string& link = "Mar-Lin") const {
    return "setcontext --link-name=\"" + link + "\" --link-clk=1000000 --debug-port=0 --reset=3 --ifrun=0 "
           "--erase=2 --cache-code=0 --ifverify=1 --con-opt=0 --driver=\"" + partnerFlm_ + "\"";
  }

  // Faults the simulated core took, from the statistics zusim writes as it ends.
  uint64_t coreFaults() {
    sim_.stop();
    const std::string json = read_text(statsFile_);
    const size_t at = json.find("\"core_faults\": ");
    return at == std::string::npos ? ~uint64_t(0) : std::stoull(json.substr(at + 15));
  }

  std::vector<uint8_t> flashFile(size_t offset, size_t length) {
    const std::vector<uint8_t> all = read_bytes(flashFile_);
    if (all.size() < offset + length) return {};
    return {all.begin() + long(offset), all.begin() + long(offset + length)};
  }

  // HID reports the Mar-Lin adapter exchanged so far, each way.
  long long reports() {
    simtest::SimClient client;
    if (!client.connect(sim_.socket())) return -1;
    const std::string stats = client.stats();
    return simtest::stat(stats, "reports_in") + simtest::stat(stats, "reports_out");
  }

  std::string partnerFlm_, flashFile_, statsFile_;
};

TEST_F(KeilMarlinSession, DownloadsThroughThePartnerAlgorithmAndReadsBack) {
  const agdi_host::Host::StartAnswers started = startDebugging(marlinOptions());
  ASSERT_EQ(started.enumerate, 7u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(started.features, 0u) << read_text(dir_ + "/prompt.log");
  ASSERT_NE(host_.regview, nullptr);
  EXPECT_EQ(host_.regview->itemCount, 31u);  // the Cortex-M0 view of the partner chip

  // An image over three 512-byte pages, the last one partly.
  std::vector<uint8_t> image(1300);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 5);
  host_.image = {{0, image}};
  ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  EXPECT_TRUE(has(host_.printed, "Erasing Done."));
  EXPECT_TRUE(has(host_.printed, "Programming Done:"));
  EXPECT_TRUE(has(host_.printed, "Verify Done."));
  EXPECT_TRUE(has(prompts(), "progress 5 Flash Loading: "));

  // Read back through the session, and in the chip's flash itself.
  std::vector<uint8_t> back(image.size() + 4);
  agdi_addr a{0, 0};
  EXPECT_EQ(host_.drv.AG_MemAcc(1, back.data(), &a, uint32_t(back.size())), 0u);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + long(image.size())), image);
  EXPECT_EQ(std::vector<uint8_t>(back.end() - 4, back.end()), std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(flashFile(0, image.size()), image);

  // The session goes on: RAM and registers through the bridge.
  const uint32_t word = 0x5EED1234;
  agdi_addr r{0x20003000, 0};
  EXPECT_EQ(host_.drv.AG_MemAcc(2, reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(&word)), &r, 4), 0u);
  EXPECT_EQ(readWord(0x20003000), word);
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr), 0u);
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
}

// "Go" and "run to cursor" from a breakpoint with the partner adapter: each
// run goes once round a loop in flash and stops at the breakpoint again; a
// step from it moves one instruction.
TEST_F(KeilMarlinSession, GoAndRunToFromABreakpointReallyRun) {
  ASSERT_EQ(startDebugging(marlinOptions()).features, 0u) << read_text(dir_ + "/prompt.log");
  // adds r0,#1; adds r1,#1; adds r2,#1; b (back to the first), at 0x100.
  const std::vector<uint8_t> loop = {0x01, 0x30, 0x01, 0x31, 0x01, 0x32, 0xFB, 0xE7};
  host_.image = {{0x100, loop}};
  ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(flashFile(0x100, loop.size()), loop);

  const uint32_t zero = 0, start = 0x100;
  for (uint32_t r : {0u, 1u}) EXPECT_EQ(host_.drv.AG_RegAcc(2, r, const_cast<uint32_t*>(&zero)), 0u);
  EXPECT_EQ(host_.drv.AG_RegAcc(2, 15, const_cast<uint32_t*>(&start)), 0u);
  agdi_addr bp{0x100, 0};
  ASSERT_EQ(host_.drv.AG_BpInfo(11, &bp), 0x400u);
  auto reg = [&](uint16_t n) {
    uint32_t v = 0;
    host_.drv.AG_RegAcc(1, n, &v);
    return v;
  };
  for (uint32_t round = 1; round <= 10; ++round) {
    EXPECT_EQ(goStepBounded(4, nullptr), 0u);
    EXPECT_EQ(host_.curPc, 0x100u) << "round " << round;
    EXPECT_EQ(reg(0), round) << "round " << round;
  }
  // Run to cursor from the breakpoint, then on to the breakpoint.
  agdi_addr to{0x104, 0};
  EXPECT_EQ(goStepBounded(3, &to), 0u);
  EXPECT_EQ(host_.curPc, 0x104u);
  EXPECT_EQ(reg(1), 11u);
  to.addr = 0x100;
  EXPECT_EQ(goStepBounded(3, &to), 0u);
  EXPECT_EQ(host_.curPc, 0x100u);
  EXPECT_EQ(reg(0), 11u);
  // A step from the breakpoint: one instruction.
  EXPECT_EQ(host_.drv.AG_GoStep(2, 1, nullptr), 0u);
  EXPECT_EQ(host_.curPc, 0x102u);
  EXPECT_EQ(reg(0), 12u);
  EXPECT_EQ(host_.drv.AG_BpInfo(1, &bp), 0x400u) << "still inserted";
  EXPECT_EQ(flashFile(0x100, loop.size()), loop);
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
}

// Images and host chunks that end inside a word: every byte reaches the
// flash with both partner algorithms, and the rest of the word stays erased.
TEST_F(KeilMarlinSession, ImagesEndingInsideAWordAreProgrammedWhole) {
  struct Case {
    const char* chip;
    const char* flm;
    uint32_t chunkSize;
  } cases[] = {{"VC7128", "vc7xx_icp_algo.FLM", 4096}, {"VC7128", "vc7xx_icp_algo.FLM", 257},
               {"RB3064", "vz900_algo.FLM", 4096}, {"RB3064", "vz900_algo.FLM", 257}};
  std::vector<uint8_t> image(1027);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " chunks of " + std::to_string(c.chunkSize));
    useChip(c.chip, c.flm);
    host_.printed.clear();
    ASSERT_EQ(startDebugging(marlinOptions()).features, 0u) << read_text(dir_ + "/prompt.log");
    host_.image = {{0x1000, image}};
    host_.chunkSize = c.chunkSize;
    ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u) << read_text(dir_ + "/prompt.log");
    EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << read_text(dir_ + "/prompt.log");
    EXPECT_TRUE(has(host_.printed, "Programming Done:"));
    EXPECT_TRUE(has(host_.printed, "Verify Done."));
    EXPECT_FALSE(has(host_.printed, "Verify Failed."));
    EXPECT_EQ(flashFile(0x1000, image.size()), image);
    EXPECT_EQ(flashFile(0x1000 + image.size(), 1), std::vector<uint8_t>(1, 0xFF));
    EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
  }
}

// A program whose reset handler at 0x200 counts in R0 for ever: a vector table
// (stack top, reset handler) and movs r0,#0 then five adds r0,#1 and a branch
// back to the first add.
std::vector<uint8_t> counterImage(uint8_t fill) {
  std::vector<uint8_t> image(1024, fill);
  const uint8_t vectors[8] = {0x00, 0x10, 0x00, 0x20, 0x01, 0x02, 0x00, 0x00};
  std::copy(std::begin(vectors), std::end(vectors), image.begin());
  const uint8_t code[14] = {0x00, 0x20, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30, 0xF9, 0xE7};
  std::copy(std::begin(code), std::end(code), image.begin() + 0x200);
  return image;
}

TEST_F(KeilMarlinSession, DownloadWithFlashBreakpointsInsertedProgramsTheImage) {
  const agdi_host::Host::StartAnswers started = startDebugging(marlinOptions());
  ASSERT_EQ(started.enumerate, 7u) << read_text(dir_ + "/prompt.log");
  host_.image = {{0, counterImage(0x11)}};
  ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr), 0u);

  // Six breakpoints for four comparators, set as the host sets them: two of
  // them go into the flash when the core runs, one of them in the loop, where
  // the run stops.
  std::vector<agdi_bp> bps;
  for (uint32_t a : {0x300u, 0x340u, 0x380u, 0x3C0u, 0x3E0u, 0x208u}) bps.push_back(agdi_bp{nullptr, 0x10, a, 0, 0, 0});
  for (size_t i = 0; i + 1 < bps.size(); ++i) bps[i].next = &bps[i + 1];
  host_.state.bpFirst = &bps.front();
  host_.state.bpLast = &bps.back();
  for (agdi_bp& bp : bps) EXPECT_EQ(host_.drv.AG_BreakFunc(4, 0, nullptr, &bp), nullptr);
  EXPECT_EQ(goStepBounded(4, nullptr), 0u);
  ASSERT_EQ(host_.curPc, 0x208u);
  const std::vector<uint8_t> raw = flashFile(0x208, 2);
  ASSERT_EQ(raw, (std::vector<uint8_t>{0x18, 0xBE})) << "the breakpoint at 0x208 is in the flash";

  // A second download over the page with the breakpoint in it.
  const std::vector<uint8_t> image = counterImage(0x22);
  host_.image = {{0, image}};
  host_.printed.clear();
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  EXPECT_TRUE(has(host_.printed, "Programming Done:"));
  EXPECT_TRUE(has(host_.printed, "Verify Done."));
  EXPECT_EQ(flashFile(0, image.size()), image) << "no breakpoint in the flash while the new image is there";

  // The breakpoints are back: the run stops in the loop of the new image,
  // and the disconnect leaves the new image as it is.
  for (agdi_bp& bp : bps) {
    agdi_addr a{bp.addr, 0};
    EXPECT_EQ(host_.drv.AG_BpInfo(1, &a), 0x400u) << bp.addr;
  }
  const uint32_t start = 0x200;
  EXPECT_EQ(host_.drv.AG_RegAcc(2, 15, const_cast<uint32_t*>(&start)), 0u);
  EXPECT_EQ(goStepBounded(4, nullptr), 0u);
  EXPECT_EQ(host_.curPc, 0x208u);
  EXPECT_EQ(flashFile(0x3E0, 2), (std::vector<uint8_t>{0x18, 0xBE})) << "in the flash again";
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
  host_.state.bpFirst = host_.state.bpLast = nullptr;
  EXPECT_EQ(flashFile(0, image.size()), image) << "nothing of the breakpoints is left in the flash";
}

// A session end whose clean-up loses the adapter (pulled, or hung) before the
// flash breakpoints are out, or while it rewrites their page: AG_UNINIT
// answers failure, and its box names every address the flash was left holding
// other than the image.
TEST_F(KeilMarlinSession, UninitThatCannotTakeItsBreakpointsOutFailsNamingThem) {
  const std::vector<uint8_t> image = counterImage(0x11);
  std::vector<agdi_bp> bps;
  for (uint32_t a : {0x300u, 0x340u, 0x380u, 0x3C0u, 0x3E0u, 0x208u}) bps.push_back(agdi_bp{nullptr, 0x10, a, 0, 0, 0});
  for (size_t i = 0; i + 1 < bps.size(); ++i) bps[i].next = &bps[i + 1];
  // Download, reset, six breakpoints for four comparators (two go into the
  // flash), Go to the one in the loop.
  auto session = [&] {
    ASSERT_EQ(startDebugging(marlinOptions()).enumerate, 7u) << read_text(dir_ + "/prompt.log");
    host_.image = {{0, image}};
    ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u) << read_text(dir_ + "/prompt.log");
    ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << read_text(dir_ + "/prompt.log");
    ASSERT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr), 0u);
    host_.state.bpFirst = &bps.front();
    host_.state.bpLast = &bps.back();
    for (agdi_bp& bp : bps) EXPECT_EQ(host_.drv.AG_BreakFunc(4, 0, nullptr, &bp), nullptr);
    ASSERT_EQ(goStepBounded(4, nullptr), 0u);
    ASSERT_EQ(host_.curPc, 0x208u);
  };
  session();
  const long long from = reports();
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  const long long to = reports();
  EXPECT_EQ(flashFile(0, image.size()), image);

  for (const std::string& fault : {"pull:" + std::to_string(from + 1), "hang:" + std::to_string((from + to) / 2)}) {
    SCOPED_TRACE(fault);
    useChip("VC7128", "vc7xx_icp_algo.FLM", false, {"--fault", fault});
    session();
    const size_t boxes = prompts().size();
    EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 1u);
    const std::vector<std::string> after = prompts();
    ASSERT_GT(after.size(), boxes) << "no box at the end of the session";
    const std::string& box = after.back();
    EXPECT_NE(box.find("USB communication failed"), std::string::npos) << box;
    const std::vector<uint8_t> now = flashFile(0, image.size());
    ASSERT_EQ(now.size(), image.size());
    EXPECT_NE(now, image) << "the fault left the flash as it was";
    for (uint32_t a = 0; a < now.size(); ++a) {
      if (now[a] == image[a]) continue;
      char bp[16], page[48];
      std::snprintf(bp, sizeof bp, "0x%08x", a & ~1u);
      std::snprintf(page, sizeof page, "flash page 0x%08x not restored", a & ~511u);
      EXPECT_TRUE(box.find(bp) != std::string::npos || box.find(page) != std::string::npos)
          << std::hex << a << " is not named in: " << box;
    }
  }
  host_.state.bpFirst = host_.state.bpLast = nullptr;
}

// An adapter pulled, silent or hung while the session opens: the box names
// the adapter's loss, never the adapter's name, which is right.
TEST_F(KeilMarlinSession, AnAdapterLostAtOpenIsNamed) {
  for (const char* chip : {"VC7128", "RB3064"}) {
    for (const char* fault : {"pull:0", "hang:0", "no-reply:0", "pull:3", "hang:5", "no-reply:2", "pull:9",
                                     "hang:14", "pull:25"}) {
      SCOPED_TRACE(std::string(chip) + " " + fault);
      useChip(chip, std::string(chip)[0] == 'V' ? "vc7xx_icp_algo.FLM" : "vz900_algo.FLM", false, {"--fault", fault});
      const size_t boxes = prompts().size();
      EXPECT_EQ(enumerate(marlinOptions()), 1u);
      const std::vector<std::string> after = prompts();
      ASSERT_GT(after.size(), boxes);
      const std::string& box = after.back();
      EXPECT_NE(box.find("Adapter open failed!"), std::string::npos) << box;
      EXPECT_EQ(box.find("Invalid adapter name"), std::string::npos) << box;
      EXPECT_TRUE(box.find("Adapter not found") != std::string::npos ||
                  box.find("USB communication failed") != std::string::npos)
          << box;
    }
  }
}

// One lost reply while the driver verifies a download: "Verify Failed." only
// over flash that differs from the image, or with a line naming the adapter's
// failure; "Verify Done." only over flash that holds it.
TEST_F(KeilMarlinSession, ALostReplyDuringVerifyNamesTheAdapter) {
  std::vector<uint8_t> image(1300);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 5);
  auto commands = [&] {
    simtest::SimClient client;
    if (!client.connect(sim_.socket())) return -1LL;
    return simtest::stat(client.stats(), "reports_in");
  };
  // The commands of the verify: those of a download with it less those without.
  long long loaded[2] = {};
  for (int verify = 0; verify < 2; ++verify) {
    useChip("VC7128", "vc7xx_icp_algo.FLM");
    std::string opts = marlinOptions();
    if (verify == 0) opts.replace(opts.find("--ifverify=1"), 12, "--ifverify=0");
    ASSERT_EQ(startDebugging(opts).features, 0u) << read_text(dir_ + "/prompt.log");
    host_.image = {{0, image}};
    ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u);
    ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u);
    loaded[verify] = commands();
    EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
  }
  ASSERT_GT(loaded[1], loaded[0] + 20);
  int named = 0;
  for (long long at = loaded[0] - 2; at < loaded[1]; at += 3) {
    SCOPED_TRACE("no-reply:" + std::to_string(at));
    useChip("VC7128", "vc7xx_icp_algo.FLM", false, {"--fault", "no-reply:" + std::to_string(at)});
    host_.printed.clear();
    ASSERT_EQ(startDebugging(marlinOptions()).features, 0u) << read_text(dir_ + "/prompt.log");
    host_.image = {{0, image}};
    ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u);
    host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr);
    host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr);
    const bool holds = flashFile(0, image.size()) == image;
    if (has(host_.printed, "Verify Done.")) {
      EXPECT_TRUE(holds) << "verified over flash that differs";
    }
    if (has(host_.printed, "Verify Failed.") && holds) {
      EXPECT_TRUE(has(host_.printed, "USB communication failed") || has(host_.printed, "Adapter not found"))
          << "the flash holds the image, and no line names the adapter";
      ++named;
    }
  }
  EXPECT_GT(named, 0) << "no lost reply failed the verify";
}

// Both shipped FLM algorithms through both runners, the Keil FLM runner (a
// ZulinkEx link) and the partner plug-in's (the Mar-Lin link), on the
// Cortex-M0 parts, which fault on every unaligned access: erase, program of an
// image of odd length in odd-sized host chunks, and verify run without a single
// fault of the core.
TEST_F(KeilMarlinSession, ShippedAlgorithmsRunWithoutAFaultThroughBothRunners) {
  struct Case {
    const char* chip;
    const char* flm;
    const char* link;
  } cases[] = {{"VC7128", "vc7xx_icp_algo.FLM", "Mar-Lin"}, {"VC7128", "vc7xx_icp_algo.FLM", "ZulinkEx"},
               {"RB3064", "vz900_algo.FLM", "Mar-Lin"}, {"RB3064", "vz900_algo.FLM", "ZulinkEx"}};
  std::vector<uint8_t> image(1029);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " through " + c.link);
    useChip(c.chip, c.flm, /*bootable=*/true);
    host_.printed.clear();
    ASSERT_EQ(startDebugging(marlinOptions(c.link)).features, 0u) << read_text(dir_ + "/prompt.log");
    host_.image = {{0x1000, image}};
    host_.chunkSize = 251;
    ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u) << read_text(dir_ + "/prompt.log");
    EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << read_text(dir_ + "/prompt.log");
    EXPECT_TRUE(has(host_.printed, "Verify Done."));
    EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
    EXPECT_EQ(flashFile(0x1000, image.size()), image);
    EXPECT_EQ(coreFaults(), 0u);
  }
}

}  // namespace
}  // namespace agdi_test
