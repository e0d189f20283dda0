// A Keil debug session with flash breakpoints over the Mar-Lin adapter, for
// the fault matrix: the simulated host loads tarvex-agdi.so, starts debugging
// a project that names the chip, downloads the image (erase, program, the
// driver's verify), resets, sets six breakpoints for four comparators (two of
// them go into the flash page at 0x200, one in the program's loop), runs to
// the one in the loop, downloads the image again with the breakpoints
// inserted, runs from the program's start to the loop again and ends the
// session.
//   keil_session BIN_DIR CHIP IMAGE ALGORITHM RUNAFTER(0|1)
// Exit 0 when every answer was success; else 1 with "Error occurs:TEXT" on
// standard error, TEXT the driver's first box since the failing call (its
// lines as the log keeps them) or "answered N" with the call's name, then
// the boxes shown after it. A failure does not skip AG_UNINIT. The
// work folder is $HOME. With SESSION_STOP=before or after in the environment
// the tool ends (exit 3) right before or after AG_UNINIT, so that the matrix
// can count the adapter's reports of the session end.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agdi_host.h"

namespace {

constexpr uint32_t kBreakpoints[6] = {0x300, 0x340, 0x380, 0x3C0, 0x3E0, 0x208};
constexpr uint32_t kLoopBreakpoint = 0x208;

std::string g_log;
size_t g_seen = 0;

// The first box the driver showed since the last look, without its caption.
std::string next_box() {
  std::ifstream in(g_log);
  std::string line, found;
  size_t n = 0;
  while (std::getline(in, line)) {
    if (n++ < g_seen) continue;
    const size_t at = line.find(": ");
    if (found.empty() && line.rfind("box ", 0) == 0 && at != std::string::npos) found = line.substr(at + 2);
  }
  g_seen = n;
  return found;
}

// The first failure: the box its call showed, or the call's name and answer.
std::string g_failure;
void failed(const char* call, uint32_t answer) {
  if (!g_failure.empty()) return;
  g_failure = next_box();
  if (g_failure.empty()) g_failure = std::string(call) + " answered " + std::to_string(answer);
}

bool printed(const agdi_host::Host& h, const char* text) {
  for (const std::string& l : h.printed)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// "Go", stopped from another thread after 30 s as the user would stop it.
uint32_t go(agdi_host::Host& host) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread stopper([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) host.drv.AG_GoStep(1, 0, nullptr);
  });
  const uint32_t r = host.drv.AG_GoStep(4, 0, nullptr);
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  stopper.join();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: keil_session BIN_DIR CHIP IMAGE ALGORITHM RUNAFTER\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const std::string bin = fs::absolute(argv[1]).string(), chip = argv[2], imagePath = argv[3];
  const std::string algorithm = fs::absolute(argv[4]).string();
  const std::string runAfter = std::string(argv[5]) == "1" ? "1" : "0";
  const char* home = std::getenv("HOME");
  const std::string dir = std::string(home != nullptr ? home : "/tmp") + "/keil";
  const std::string root = dir + "/Keil";
  agdi_host::Host::makeInstall(root, bin, bin);
  fs::create_directories(dir + "/proj");
  const std::string project = dir + "/proj/Session.uvproj";
  std::ofstream(project) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project><Targets><Target>"
                            "<TargetName>Target 1</TargetName><TargetOption><TargetCommonOption><Device>"
                         << chip << "</Device></TargetCommonOption></TargetOption></Target></Targets></Project>\n";
  g_log = dir + "/prompt.log";
  setenv("TARVEX_AGDI_PROMPT", g_log.c_str(), 1);
  std::ifstream in(imagePath, std::ios::binary);
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  agdi_host::Host host;
  const std::string why = host.drv.load(bin + "/tarvex-agdi.so");
  if (!why.empty()) {
    std::fprintf(stderr, "Error occurs:%s\n", why.c_str());
    return 1;
  }
  const std::string options = "setcontext --link-name=\"Mar-Lin\" --link-clk=1000000 --debug-port=0 --reset=3 "
                              "--ifrun=" + runAfter + " --erase=2 --cache-code=0 --ifverify=1 --con-opt=0 "
                              "--driver=\"" + algorithm + "\"";
  agdi_enum_info info = agdi_host::Host::enumInfo(root, dir + "/proj/Target 1.axf", options);
  info.projectPath = project.c_str();
  const agdi_host::Host::StartAnswers a = host.startDebugging(info);
  if (a.enumerate != 7) {
    failed("EnumUvARM7", a.enumerate);
    std::fprintf(stderr, "Error occurs:%s\n", g_failure.c_str());
    return 1;
  }
  if (a.features != 0) failed("AG_INITFEATURES", a.features);
  host.image = {{0, image}};
  host.chunkSize = 1024;

  std::vector<agdi_bp> bps;
  for (uint32_t at : kBreakpoints) bps.push_back(agdi_bp{nullptr, 0x10, at, 0, 0, 0});
  for (size_t i = 0; i + 1 < bps.size(); ++i) bps[i].next = &bps[i + 1];

  // Download, reset and run to the breakpoint in the loop; twice, the second
  // time with the breakpoints inserted and one of them in the flash. After a
  // failure the session still ends, as the user ends it.
  for (int round = 0; round < 2 && g_failure.empty(); ++round) {
    uint32_t r = host.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr);
    if (r != 0) {
      failed("AG_INITFLASHERASE", r);
      break;
    }
    host.printed.clear();
    r = host.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr);
    if (r != 0 || !printed(host, "Programming Done:")) {
      failed("AG_INITFLASHLOAD", r);
      break;
    }
    if (!printed(host, "Verify Done.")) {
      g_failure = "Verify Failed.";
      break;
    }
    if (round == 0) {
      r = host.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr);
      if (r != 0) {
        failed("AG_RESET", r);
        break;
      }
      host.state.bpFirst = &bps.front();
      host.state.bpLast = &bps.back();
      for (agdi_bp& bp : bps) host.drv.AG_BreakFunc(4, 0, nullptr, &bp);
    } else {
      // The program's start, as the user sets the PC (a reset would take the
      // breakpoints out of the target).
      const uint32_t start = 0x200;
      r = host.drv.AG_RegAcc(2, 15, const_cast<uint32_t*>(&start));
      if (r != 0) {
        failed("AG_RegAcc", r);
        break;
      }
    }
    r = go(host);
    if (r != 0) failed("AG_GoStep", r);
    else if (host.curPc != kLoopBreakpoint) failed("AG_GoStep (not at the breakpoint)", r);
  }
  const char* stop = std::getenv("SESSION_STOP");
  if (stop != nullptr && std::string(stop) == "before") std::_Exit(3);
  const uint32_t r = host.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr);
  if (stop != nullptr && std::string(stop) == "after") std::_Exit(3);
  host.state.bpFirst = host.state.bpLast = nullptr;
  if (r != 0) failed("AG_UNINIT", r);
  if (g_failure.empty()) return 0;
  std::fprintf(stderr, "Error occurs:%s\n", g_failure.c_str());
  // Every box of the session's end too: what it left in the target.
  for (std::string box = next_box(); !box.empty(); box = next_box()) std::fprintf(stderr, "%s\n", box.c_str());
  return 1;
}
