#include "session_fixture.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "lowlevel/fileio/elf_reader.h"

namespace agdi_test {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void SessionTest::SetUp() {
  dir_ = simtest::test_dir();
  root_ = dir_ + "/Keil";
  agdi_host::Host::makeInstall(root_, TARVEX_BIN_DIR, TARVEX_BIN_DIR);
  flm_ = root_ + "/ARM/Flash/LM3S_TEST.FLM";
  plainFlm_ = root_ + "/ARM/Flash/LM3S_PLAIN.flm";
  fs::copy_file(std::string(AGDI_TARGET_DIR) + "/LM3S_TEST.FLM", flm_, fs::copy_options::overwrite_existing);
  fs::copy_file(std::string(AGDI_TARGET_DIR) + "/LM3S_PLAIN.flm", plainFlm_, fs::copy_options::overwrite_existing);
  project_ = dir_ + "/proj/Blinky.uvproj";
  write_text(project_,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n <Targets>\n  <Target>\n"
             "   <TargetName>Target 1</TargetName>\n   <TargetOption>\n    <TargetCommonOption>\n"
             "     <Device>LM3S1435</Device>\n     <Vendor>TI</Vendor>\n    </TargetCommonOption>\n"
             "   </TargetOption>\n  </Target>\n </Targets>\n</Project>\n");
  write_text(dir_ + "/proj/Blinky.dep", "Dependencies for Project 'Blinky', Target 'Target 1': (DO NOT MODIFY !)\n");
  setenv("TARVEX_AGDI_PROMPT", (dir_ + "/prompt.log").c_str(), 1);
  const std::string so = std::string(TARVEX_BIN_DIR) + "/tarvex-agdi.so";
  ASSERT_EQ(host_.drv.load(so), "");
}

void SessionTest::TearDown() {
  if (host_.drv.AG_Init != nullptr) host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr);
  sim_.stop();
  unsetenv("TARVEX_SIM");
}

bool SessionTest::startSim(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--chip", "LM3S1435"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!sim_.start(args)) return false;
  setenv("TARVEX_SIM", sim_.socket().c_str(), 1);
  return true;
}

std::string SessionTest::options(const std::string& extra) const {
  return "setcontext --link-name=\"ZulinkEx\" --link-clk=1000000 --debug-port=0 --reset=2 --ifrun=0 --erase=2 "
         "--cache-code=0 --ifverify=1 --con-opt=0 --driver=\"" + flm_ + "\"" + extra;
}

uint32_t SessionTest::enumerate(const std::string& opts) {
  agdi_enum_info info = agdi_host::Host::enumInfo(root_, dir_ + "/proj/Target 1.axf", opts);
  info.projectPath = project_.c_str();
  return host_.drv.EnumUvARM7(&info, 2);
}

agdi_host::Host::StartAnswers SessionTest::startDebugging(const std::string& opts, bool withCallback) {
  agdi_enum_info info = agdi_host::Host::enumInfo(root_, dir_ + "/proj/Target 1.axf", opts);
  info.projectPath = project_.c_str();
  return host_.startDebugging(info, withCallback);
}

void SessionTest::startSession(const std::string& extraOptions) {
  ASSERT_TRUE(startSim()) << sim_.output();
  const agdi_host::Host::StartAnswers a = startDebugging(options(extraOptions));
  ASSERT_EQ(a.enumerate, 7u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(a.features, 0u) << read_text(dir_ + "/prompt.log");
}

void SessionTest::downloadBlinky() {
  host_.image = {{0, read_bytes(std::string(AGDI_TARGET_DIR) + "/blinky.bin")}};
  ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr), 0u);
}

std::vector<std::string> SessionTest::prompts() const {
  std::vector<std::string> lines;
  std::istringstream in(read_text(dir_ + "/prompt.log"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

uint32_t SessionTest::readWord(uint32_t addr) {
  uint8_t b[4] = {};
  agdi_addr a{addr, 0};
  host_.drv.AG_MemAcc(1, b, &a, 4);
  return b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t SessionTest::goStepBounded(uint16_t code, agdi_addr* addr) {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false, halted = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) {
      halted = true;
      host_.drv.AG_GoStep(1, 0, nullptr);
    }
  });
  const uint32_t r = host_.drv.AG_GoStep(code, 0, addr);
  {
    std::lock_guard<std::mutex> lock(m);
    finished = true;
  }
  cv.notify_all();
  guard.join();
  EXPECT_FALSE(halted) << "the run did not stop by itself";
  return r;
}

uint32_t SessionTest::symbol(const char* name) {
  ElfReader elf;
  Elf32_Sym s{};
  EXPECT_TRUE(elf.loadFile((std::string(AGDI_TARGET_DIR) + "/blinky.elf").c_str()));
  EXPECT_TRUE(elf.findSymbol(name, &s)) << name;
  return s.st_value & ~1u;
}

}  // namespace agdi_test
