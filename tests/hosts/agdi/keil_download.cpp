// A Keil download as uVision runs it, for the fault matrix: the simulated host
// loads tarvex-agdi.so from the build, starts debugging a project that names
// the chip, erases the affected sectors, downloads the image at address 0
// (with or without the driver's verify) and ends the session.
//   keil_download BIN_DIR CHIP IMAGE VERIFY(0|1) ALGORITHM
// Exit 0 when the host saw success ("Programming Done:", and "Verify Done."
// with verify); else 1 with "Error occurs:TEXT" on standard error, TEXT the
// driver's first box or line since the start. The work folder is $HOME.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "agdi_host.h"

namespace {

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
  const size_t cut = found.find("\\r\\n");
  return cut == std::string::npos ? found : found.substr(0, cut) + found.substr(cut + 4);
}

int fail(const std::string& text) {
  std::fprintf(stderr, "Error occurs:%s\n", text.c_str());
  return 1;
}

bool printed(const agdi_host::Host& h, const char* text) {
  for (const std::string& l : h.printed)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: keil_download BIN_DIR CHIP IMAGE VERIFY ALGORITHM\n");
    return 2;
  }
  namespace fs = std::filesystem;
  // The installation links the plug-ins and the options name the algorithm by these paths.
  const std::string bin = fs::absolute(argv[1]).string(), chip = argv[2], imagePath = argv[3];
  const std::string algorithm = fs::absolute(argv[5]).string();
  const bool verify = std::string(argv[4]) == "1";
  const char* home = std::getenv("HOME");
  const std::string dir = std::string(home != nullptr ? home : "/tmp") + "/keil";
  const std::string root = dir + "/Keil";
  agdi_host::Host::makeInstall(root, bin, bin);
  fs::create_directories(dir + "/proj");
  const std::string project = dir + "/proj/Download.uvproj";
  std::ofstream(project) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project><Targets><Target>"
                            "<TargetName>Target 1</TargetName><TargetOption><TargetCommonOption><Device>"
                         << chip << "</Device></TargetCommonOption></TargetOption></Target></Targets></Project>\n";
  g_log = dir + "/prompt.log";
  setenv("TARVEX_AGDI_PROMPT", g_log.c_str(), 1);
  std::ifstream in(imagePath, std::ios::binary);
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  agdi_host::Host host;
  const std::string why = host.drv.load(bin + "/tarvex-agdi.so");
  if (!why.empty()) return fail(why);
  const std::string options = std::string("setcontext --link-name=\"ZulinkEx\" --link-clk=1000000 --debug-port=0 ") +
                              "--reset=2 --ifrun=0 --erase=2 --cache-code=0 --ifverify=" + (verify ? "1" : "0") +
                              " --con-opt=0 --driver=\"" + algorithm + "\"";
  agdi_enum_info info = agdi_host::Host::enumInfo(root, dir + "/proj/Target 1.axf", options);
  info.projectPath = project.c_str();
  const agdi_host::Host::StartAnswers a = host.startDebugging(info);
  if (a.enumerate != 7 || a.features != 0) return fail(next_box());
  host.image = {{0, image}};
  host.chunkSize = 1024;
  if (host.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr) != 0) return fail(next_box());
  if (host.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr) != 0) return fail(next_box());
  if (!printed(host, "Programming Done:")) return fail("no \"Programming Done:\"");
  if (verify && !printed(host, "Verify Done.")) return fail("Verify Failed.");
  host.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr);
  return 0;
}
