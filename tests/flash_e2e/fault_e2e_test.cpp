// zuflash under adapter and target faults injected by zusim: a run that ends
// with exit 0 leaves the flash it claims, a run that fails names the adapter
// when the adapter failed (never the flash), and none polls on a silent
// adapter. Each case runs the real program against its own zusim.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "tests/lowlevel/lowlevels/conformance/zusim_process.h"
#include "tests/lowlevel/support/test_files.h"
#include "tests/zuflash/fixture.h"

namespace {

constexpr size_t kFlashSize = 0x18000;
const std::string kChip = "LM3S6432";
const std::string kAdapterError = "Error occurs:USB communication failed\n";

// What zuflash says when the target's debug port did not take an access of
// the step `step`: the code's text, and the step.
std::string debug_port_error(const std::string& step) {
  return "Error occurs:connect to target failed\nCause: the target's debug port refused an access during " + step +
         "\n";
}

// The same for any step: the text names the debug port, whatever the step.
bool names_debug_port(const std::string& err) {
  const std::string head = debug_port_error("");
  return err.size() > head.size() && err.compare(0, head.size() - 1, head, 0, head.size() - 1) == 0 &&
         err.back() == '\n' && err.find('\n', head.size() - 1) == err.size() - 1;
}

using base_test::read_bytes;
using base_test::write_bytes;

// 4 KB of data whose last 256 bytes are 0xFF: flash read as 0xFF would pass for them.
std::vector<uint8_t> image() {
  std::vector<uint8_t> v(4096, 0xFF);
  for (size_t i = 0; i < 4096 - 256; ++i) v[i] = uint8_t(i * 29 + 7);
  return v;
}

std::vector<uint8_t> with(std::vector<uint8_t> flash, const std::vector<uint8_t>& data, size_t at) {
  std::copy(data.begin(), data.end(), flash.begin() + std::ptrdiff_t(at));
  return flash;
}

const std::vector<uint8_t> kBlank(kFlashSize, 0xFF);

uint64_t stat_of(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? 0 : std::stoull(json.substr(at + key.size() + 4));
}

class FaultE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zufix::temp_dir("fault_e2e");
    flashFile_ = dir_ + "/flash.bin";
    imageFile_ = dir_ + "/image.bin";
    write_bytes(imageFile_, image());
  }
  void TearDown() override { sim_.stop(); }

  struct run_result {
    zufix::result r;
    std::vector<uint8_t> flash;
    double seconds;
    uint64_t bulkTransfers;  // what the simulated adapter served (an FTDI chip: its requests)
  };

  // One zuflash run (or `program`'s) against a fresh zusim whose flash starts as `before`.
  run_result run(const std::vector<uint8_t>& before, const std::vector<std::string>& faults,
                 const std::vector<std::string>& args,
                 const std::string& program = std::string(TARVEX_BIN_DIR) + "/zuflash") {
    write_bytes(flashFile_, before);
    std::vector<std::string> simArgs = {"--chip", kChip, "--flash-file", flashFile_, "--stats", dir_ + "/stats.json"};
    for (const std::string& f : faults) simArgs.insert(simArgs.end(), {"--fault", f});
    EXPECT_TRUE(sim_.start(simArgs));
    const auto start = std::chrono::steady_clock::now();
    // Generous: a run that polls on a silent adapter takes minutes.
    zufix::result r = zufix::run(program, args, {{"HOME", dir_}}, 60000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sim_.stop();
    const std::string stats = zufix::read_file(dir_ + "/stats.json");
    return {r, read_bytes(flashFile_), seconds,
            stat_of(stats, "bulk_out") + stat_of(stats, "bulk_in") + stat_of(stats, "requests")};
  }

  // Bulk transfers of the run without a fault.
  uint64_t baseline(const std::vector<uint8_t>& before, const std::vector<std::string>& args) {
    return run(before, {}, args).bulkTransfers;
  }

  std::string dir_, flashFile_, imageFile_;
  conformance::ZusimProcess sim_;
};

// The reported cases: a blank check that the pulled adapter let pass, a verify
// whose failed reads were compared as stale bytes (or passed an image ending in
// 0xFF), a lost page write that programming went on from.
TEST_F(FaultE2e, FailedTransfersAreTheAdaptersErrorNeverAResult) {
  const std::vector<uint8_t> notBlank = with(kBlank, {0x12, 0x34, 0x56, 0x78}, 0x10000);
  const std::vector<uint8_t> programmed = with(kBlank, image(), 0);
  const std::vector<uint8_t> tailDiffers = with(programmed, {0x5A, 0xA5, 0x00, 0x01}, 4092);
  const std::vector<std::string> verify = {"verify", kChip, imageFile_};
  const uint64_t verifyTotal = baseline(programmed, verify);
  ASSERT_GT(verifyTotal, 1000u);
  const std::string early = std::to_string(verifyTotal / 3), late = std::to_string(verifyTotal - 60);
  const std::vector<std::string> program = {"program", kChip, imageFile_, "-v", "false"};
  const uint64_t programTotal = baseline(kBlank, program);
  const std::string midProgram = std::to_string(programTotal * 3 / 4), endProgram = std::to_string(programTotal * 9 / 10);
  struct Case {
    const char* what;
    std::vector<uint8_t> before;
    std::string fault;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"blank check, pulled early", notBlank, "pull:150", {"blankcheck", kChip}},
      {"blank check, pulled midway", notBlank, "pull:10000", {"blankcheck", kChip}},
      {"verify of the right flash, pulled midway", programmed, "pull:" + early, verify},
      {"verify of a differing 0xFF tail, pulled late", tailDiffers, "pull:" + late, verify},
      {"verify of a differing 0xFF tail, adapter hangs late", tailDiffers, "hang:" + late, verify},
      {"program without verify, a write lost while programming", kBlank, "drop-out:" + midProgram, program},
      {"program without verify, a later write lost", kBlank, "drop-out:" + endProgram, program},
  };
  for (const Case& c : cases) {
    const run_result r = run(c.before, {c.fault}, c.args);
    EXPECT_EQ(r.r.exitCode, 1) << c.what << "\n" << r.r.out;
    EXPECT_EQ(r.r.err, kAdapterError) << c.what;
  }
}

// The adapter stops answering (or is pulled) at points spread over whole runs
// of each operation: connect, algorithm load, erase, program, verify. Each run
// ends with the adapter's error soon after: a wait loop does not poll on.
TEST_F(FaultE2e, SilentOrPulledAdapterEndsEveryOperationAtOnce) {
  const std::vector<uint8_t> programmed = with(kBlank, image(), 0);
  struct Op {
    std::vector<std::string> args;
    std::vector<uint8_t> before;
  };
  const Op ops[] = {
      {{"program", kChip, imageFile_}, kBlank},
      {{"verify", kChip, imageFile_}, programmed},
      {{"erase", kChip}, programmed},
  };
  double longest = 0;
  for (const Op& op : ops) {
    const uint64_t total = baseline(op.before, op.args);
    for (const char* kind : {"hang", "pull"}) {
      for (uint64_t at : {uint64_t{2}, uint64_t{12}, uint64_t{40}, total / 4, total / 2, total * 9 / 10}) {
        const std::string fault = std::string(kind) + ":" + std::to_string(at);
        const run_result r = run(op.before, {fault}, op.args);
        EXPECT_EQ(r.r.exitCode, 1) << op.args[0] << " " << fault << "\n" << r.r.out;
        EXPECT_EQ(r.r.err, kAdapterError) << op.args[0] << " " << fault;
        longest = std::max(longest, r.seconds);
      }
    }
  }
  // One unanswered read costs the USB driver's own polling (about 2 s); a loop
  // that asked again would take minutes.
  EXPECT_LT(longest, 30.0);
  std::printf("longest run with a silent or pulled adapter: %.2f s\n", longest);
}

// A debug port that flags a failed access while verify reads the flash back:
// the bytes came from a faulting bus, so the target is named, not the flash.
// Accesses that the adapter dropped after the debug port kept answering WAIT
// are read again. A real difference is still one.
TEST_F(FaultE2e, FaultingOrBusyBusIsNoDifferenceButAFlippedByteIs) {
  const std::vector<uint8_t> programmed = with(kBlank, image(), 0);
  const std::vector<std::string> verify = {"verify", kChip, imageFile_};
  const uint64_t total = baseline(programmed, verify);
  const run_result sticky = run(programmed, {"sticky-error@" + std::to_string(total / 2)}, verify);
  EXPECT_EQ(sticky.r.exitCode, 1) << sticky.r.out;
  EXPECT_EQ(sticky.r.err, debug_port_error("Verify"));
  for (uint64_t at : {total / 4, total / 2, total * 3 / 4}) {
    const run_result busy = run(programmed, {"wait-storm:200@" + std::to_string(at)}, verify);
    EXPECT_EQ(busy.r.exitCode, 0) << at << "\n" << busy.r.out << busy.r.err;
  }

  std::vector<uint8_t> flipped = programmed;
  flipped[0x805] ^= 0x10;
  const run_result r = run(flipped, {}, verify);
  EXPECT_EQ(r.r.exitCode, 1);
  EXPECT_EQ(r.r.err, "Error occurs:Verify fails\n");
}

// WAIT storms far beyond the adapter's retries while verify reads the flash
// back: the adapter drops accesses and flags them; the reads that lost one go
// out again. Flash that holds the image is never reported as differing: the
// run passes or names the target.
TEST_F(FaultE2e, LongWaitStormsInVerifyNeverBlameFlashThatHoldsTheImage) {
  const std::vector<uint8_t> programmed = with(kBlank, image(), 0);
  const std::vector<std::string> verify = {"verify", kChip, imageFile_};
  const uint64_t total = baseline(programmed, verify);
  int passed = 0, runs = 0;
  for (uint64_t at = total / 2; at < total; at += total / 40) {
    const std::string fault = "wait-storm:20000@" + std::to_string(at);
    {
      const run_result r = run(programmed, {fault}, verify);
      ++runs;
      if (r.r.exitCode == 0) {
        ++passed;
        continue;
      }
      EXPECT_EQ(r.r.exitCode, 1) << fault << "\n" << r.r.out;
      EXPECT_EQ(r.r.err, debug_port_error("Verify")) << fault;
    }
  }
  std::printf("verify under long WAIT storms: %d of %d runs passed\n", passed, runs);
}

// A debug port that flags a failed access (STICKYERR) at connect, while
// erasing, programming or verifying: the run names the target as soon as the
// flags show, rather than polling a core that can no longer be seen until a
// reset or a flash function runs out of time, and says in which step the
// access was refused, the steps reported done before it standing. Bounded by
// work: the bulk transfers of the run stay near those of the run without the
// fault.
TEST_F(FaultE2e, StickyErrorEndsConnectEraseAndProgramAtOnceNamingTheTarget) {
  const std::vector<uint8_t> programmed = with(kBlank, image(), 0);
  const std::vector<std::string> erase = {"erase", kChip};
  const std::vector<std::string> program = {"program", kChip, imageFile_, "-v", "false"};
  const std::vector<std::string> programVerify = {"program", kChip, imageFile_};
  const uint64_t eraseTotal = baseline(programmed, erase);
  const uint64_t programTotal = baseline(kBlank, program);
  const uint64_t programVerifyTotal = baseline(kBlank, programVerify);
  struct Case {
    const char* what;
    std::vector<uint8_t> before;
    uint64_t at;
    std::vector<std::string> args;
    uint64_t total;
    const char* step;
    const char* doneBefore;  // the progress line the run finished first, or null
  };
  const Case cases[] = {
      {"connect", kBlank, 0, program, programTotal, "Connect", nullptr},
      {"connect, later", kBlank, 10, program, programTotal, "Connect", nullptr},
      {"erase", programmed, eraseTotal * 3 / 4, erase, eraseTotal, "Chip Erase", nullptr},
      {"erase, late", programmed, eraseTotal * 9 / 10, erase, eraseTotal, "Chip Erase", nullptr},
      {"program, while erasing", kBlank, programTotal / 2, program, programTotal, "Erase", nullptr},
      {"program, while programming", kBlank, programTotal * 17 / 20, program, programTotal, "Program", "Erase:"},
      {"program, while verifying", kBlank, programVerifyTotal / 2, programVerify, programVerifyTotal, "Verify",
       "Program:"},
  };
  for (const Case& c : cases) {
    const run_result r = run(c.before, {"sticky-error@" + std::to_string(c.at)}, c.args);
    EXPECT_EQ(r.r.exitCode, 1) << c.what << "\n" << r.r.out;
    EXPECT_EQ(r.r.err, debug_port_error(c.step)) << c.what;
    if (c.doneBefore != nullptr) {
      const size_t at = r.r.out.find(c.doneBefore);
      const std::string line = at == std::string::npos ? "" : r.r.out.substr(at, r.r.out.find('\n', at) - at);
      EXPECT_NE(line.find("[Done]"), std::string::npos) << c.what << "\n" << r.r.out;
    }
    EXPECT_LT(r.bulkTransfers, c.total + 200) << c.what;
  }
}

// WAIT storms longer than the adapter's retries while erase and program run
// the flash algorithm: the adapter dropped the accesses, the algorithm did no
// wrong. A run that fails names the debug port and the step, never the flash
// function; one that passes leaves the flash it claims.
TEST_F(FaultE2e, WaitStormsInEraseAndProgramNameTheDebugPortNotTheAlgorithm) {
  const std::vector<uint8_t> programmed = with(kBlank, image(), 0);
  const std::vector<std::string> erase = {"erase", kChip};
  const std::vector<std::string> program = {"program", kChip, imageFile_};
  const uint64_t programTotal = baseline(kBlank, program);
  struct Op {
    const std::vector<std::string>& args;
    std::vector<uint8_t> before, claimed;
    std::vector<uint64_t> points;
  };
  // Erase: the chip erase call and its polling; program: erase, programming
  // and the start of its verify.
  const Op ops[] = {
      {erase, programmed, kBlank, {52, 55, 58, 60, 62, 65}},
      {program, kBlank, programmed, {60, 100, 130, 150, 170, 190, programTotal / 2}},
  };
  int failed = 0;
  for (const Op& op : ops) {
    for (const char* storm : {"wait-storm:1000@", "wait-storm:20000@"}) {
      for (const uint64_t at : op.points) {
        const std::string what = op.args[0] + " " + storm + std::to_string(at);
        const run_result r = run(op.before, {storm + std::to_string(at)}, op.args);
        if (r.r.exitCode == 0) {
          EXPECT_TRUE(r.flash == op.claimed) << what << ": success, but the flash is not what was claimed";
          continue;
        }
        ++failed;
        EXPECT_EQ(r.r.exitCode, 1) << what;
        EXPECT_TRUE(names_debug_port(r.r.err)) << what << ": " << r.r.err;
      }
    }
  }
  EXPECT_GT(failed, 0);
}

// WAIT storms longer than the adapter's retries on the main road over SWD: the
// adapter drops the accesses it gave up on and flags them in its status word.
// Verify still finds the differing last word; erase, program without verify,
// a Keil download with the driver's verify off and an RDI session end in success
// only with the flash (or the bytes handed back) they claim, else fail,
// naming the target (never the flash) where the program names a cause.
TEST_F(FaultE2e, AccessesDroppedInLongWaitStormsNeverPassForSuccess) {
  std::vector<uint8_t> old = kBlank;
  for (size_t i = 0; i < 8192; ++i) old[i] = uint8_t(i * 13 + 5);
  const std::vector<uint8_t> programmed = with(kBlank, image(), 0);
  const std::vector<uint8_t> programmedOverOld = with(old, image(), 0);
  const std::vector<uint8_t> tailDiffers = with(programmed, {0x5A, 0xA5, 0x00, 0x01}, 4092);
  const std::string hosts = HOSTS_DIR;
  const std::vector<std::string> verify = {"verify", kChip, imageFile_};
  const std::vector<std::string> programNoVerify = {"program", kChip, imageFile_, "-v", "false"};
  const std::vector<std::string> keilNoVerify = {TARVEX_BIN_DIR, kChip, imageFile_, "0",
                                                 hosts + "/agdi/target/LM3S_TEST.FLM"};
  const std::string expectedFile = dir_ + "/expected.bin";
  write_bytes(expectedFile, programmed);
  struct Case {
    std::string fault;
    std::vector<uint8_t> before;
    std::string program;  // empty: zuflash
    std::vector<std::string> args;
    std::vector<uint8_t> claimed;  // what the flash holds after a success
  };
  std::vector<Case> cases;
  for (const char* f : {"wait-storm:1000@2099", "wait-storm:5000@2099", "wait-storm:20000@2519", "wait-storm:20000@2550"})
    cases.push_back({f, tailDiffers, "", verify, {}});  // no success is right
  for (const char* f : {"wait-storm:200@153", "wait-storm:1000@153", "wait-storm:20000@153"})
    cases.push_back({f, old, "", programNoVerify, programmedOverOld});
  for (const char* f : {"wait-storm:5000@63", "wait-storm:20000@64"})
    cases.push_back({f, old, "", {"erase", kChip}, kBlank});
  for (const char* f : {"wait-storm:5000@260", "wait-storm:20000@260"})
    cases.push_back({f, old, hosts + "/keil_download", keilNoVerify, programmedOverOld});
  for (const char* f : {"wait-storm:1000@67", "wait-storm:5000@80", "wait-storm:20000@30", "wait-storm:1000@125"})
    cases.push_back({f, programmed, hosts + "/rdi_session", {expectedFile}, programmed});
  for (const Case& c : cases) {
    const std::string what = (c.program.empty() ? c.args[0] : c.program) + " " + c.fault;
    const run_result r = c.program.empty() ? run(c.before, {c.fault}, c.args) : run(c.before, {c.fault}, c.args, c.program);
    if (r.r.exitCode == 0) {
      EXPECT_FALSE(c.claimed.empty()) << what << ": success over a flash that differs";
      EXPECT_TRUE(r.flash == c.claimed) << what << ": success, but the flash is not what was claimed";
      continue;
    }
    EXPECT_EQ(r.r.exitCode, 1) << what << "\n" << r.r.err;  // rdi_session: 4 for wrong bytes
    if (!c.program.empty()) continue;  // the drivers' texts name no cause
    if (c.claimed.empty())
      EXPECT_TRUE(r.r.err == "Error occurs:Verify fails\n" || r.r.err == debug_port_error("Verify"))
          << what << ": " << r.r.err;
    else
      EXPECT_TRUE(names_debug_port(r.r.err)) << what << ": " << r.r.err;
  }
}

// Over JTAG the debug port drops the request of a scan that answers WAIT, and
// answers a fault only through its sticky flags. WAIT storms at the start of
// an erase, during programming and while verify and blank check read back,
// through the ZulinkEx adapter's JTAG port and through an FTDI adapter: a run
// that ends with exit 0 leaves the flash it claims, a failure names the
// target, and the flash is blamed only where it differs.
struct jtag_port {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const jtag_port& p, std::ostream* os) { *os << p.name; }

class JtagFaultE2e : public FaultE2e, public ::testing::WithParamInterface<jtag_port> {
 protected:
  struct Case {
    std::string what;
    std::vector<uint8_t> before;
    std::string fault;
    std::vector<std::string> args;
    const std::vector<uint8_t>* claim;  // the flash that exit 0 claims; null: exit 0 is wrong
    std::string flashText;              // the flash's own failure, where the flash differs
    uint64_t cleanTotal = 0;            // transfers without the fault: the storm must change them
  };

  // The arguments with the port's.
  std::vector<std::string> cmd(std::vector<std::string> a) const {
    const std::vector<std::string>& port = GetParam().args;
    a.insert(a.end(), port.begin(), port.end());
    return a;
  }

  void expect_honest(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const std::string what = c.what + ", " + c.fault;
      const run_result r = run(c.before, {c.fault}, c.args);
      if (r.r.exitCode == 0) {
        EXPECT_NE(c.claim, nullptr) << what << ": a success\n" << r.r.out;
        if (c.claim != nullptr) {
          EXPECT_TRUE(r.flash == *c.claim) << what << ": a success with other flash";
        }
      } else {
        EXPECT_EQ(r.r.exitCode, 1) << what;
        if (r.r.err != c.flashText || c.flashText.empty()) {
          EXPECT_TRUE(names_debug_port(r.r.err)) << what << ": " << r.r.err;
        }
      }
      if (c.cleanTotal != 0) {
        EXPECT_NE(r.bulkTransfers, c.cleanTotal) << what << ": the storm did not strike";
      }
    }
  }

  std::vector<uint8_t> old() const {
    std::vector<uint8_t> v(kFlashSize, 0xFF);
    for (size_t i = 0; i < 8192; ++i) v[i] = uint8_t(i * 13 + 5);
    return v;
  }
};

// A storm at the erase command once left the flash untouched behind "[Done]";
// program without verify once ended in success with wrong flash.
TEST_P(JtagFaultE2e, EraseAndProgramWithoutVerifyUnderWaitStorms) {
  const std::vector<uint8_t> before = old();
  const std::vector<uint8_t> programmedOverOld = with(before, image(), 0);
  const auto erase = cmd({"erase", kChip});
  const auto program = cmd({"program", kChip, imageFile_, "-v", "false"});
  const uint64_t eraseTotal = baseline(before, erase);
  const uint64_t programTotal = baseline(before, program);
  std::vector<Case> cases;
  for (uint64_t at = 55; at <= 65; ++at)
    cases.push_back({"erase", before, "wait-storm:200@" + std::to_string(at), erase, &kBlank, "", eraseTotal});
  for (double f : {0.3, 0.6, 0.85, 0.95}) {
    const std::string at = std::to_string(uint64_t(double(programTotal) * f));
    for (const char* n : {"200", "1000"})
      cases.push_back({"program -v false", before, std::string("wait-storm:") + n + "@" + at, program,
                       &programmedOverOld, ""});
  }
  expect_honest(cases);
}

// Verify and blank check under long storms: a differing last word is never a
// pass, and flash that holds the image (or is blank) is never blamed.
TEST_P(JtagFaultE2e, ReadBackUnderLongWaitStormsNeverBlamesRightFlash) {
  const std::vector<uint8_t> programmed = with(kBlank, image(), 0);
  const std::vector<uint8_t> tailDiffers = with(programmed, {0x5A, 0xA5, 0x00, 0x01}, 4092);
  const auto verify = cmd({"verify", kChip, imageFile_});
  const auto blankcheck = cmd({"blankcheck", kChip});
  const uint64_t verifyTotal = baseline(programmed, verify);
  const uint64_t blankTotal = baseline(kBlank, blankcheck);
  ASSERT_GT(verifyTotal, 200u);
  std::vector<Case> cases;
  for (double f : {0.2, 0.5, 0.8, 0.97}) {
    const std::string at = std::to_string(uint64_t(double(verifyTotal) * f));
    for (const char* n : {"1000", "20000"}) {
      const std::string storm = std::string("wait-storm:") + n + "@" + at;
      cases.push_back({"verify of a differing last word", tailDiffers, storm, verify, nullptr,
                       "Error occurs:Verify fails\n"});
      cases.push_back({"verify of the right flash", programmed, storm, verify, &programmed, ""});
    }
    const std::string blankAt = std::to_string(uint64_t(double(blankTotal) * f));
    cases.push_back({"blank check of a blank flash", kBlank, "wait-storm:5000@" + blankAt, blankcheck, &kBlank, ""});
  }
  expect_honest(cases);
}

INSTANTIATE_TEST_SUITE_P(Ports, JtagFaultE2e,
                         ::testing::Values(jtag_port{"ZulinkExJtag", {"-p", "JTAG"}},
                                           jtag_port{"OlimexOpenOcd", {"-a", "Olimex-OpenOCD"}}),
                         [](const ::testing::TestParamInfo<jtag_port>& i) { return std::string(i.param.name); });

}  // namespace
