#include "rdi_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lowlevel/fileio/elf_reader.h"

namespace rditest {

namespace {

uint32_t symbol(ElfReader& elf, const char* name, uint32_t* end = nullptr) {
  Elf32_Sym s{};
  EXPECT_TRUE(elf.findSymbol(name, &s)) << name;
  if (end != nullptr) *end = (s.st_value & ~1u) + s.st_size;
  return s.st_value & ~1u;
}

}  // namespace

void RdiTarget::SetUp() {
  host_ = std::make_unique<rdihost::RdiHost>();
  std::ifstream in(std::string(RDI_PROGRAM) + ".bin", std::ios::binary);
  image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ASSERT_GT(image_.size(), 64u);
  ElfReader elf;
  ASSERT_TRUE(elf.loadFile((std::string(RDI_PROGRAM) + ".elf").c_str()));
  sym_.resetHandler = symbol(elf, "Reset_Handler");
  sym_.main = symbol(elf, "main");
  sym_.flashFunc = symbol(elf, "flash_func");
  sym_.ramFunc = symbol(elf, "ram_func");
  sym_.writeWatched = symbol(elf, "write_watched", &sym_.writeWatchedEnd);
  sym_.counter = symbol(elf, "counter");
  sym_.watched = symbol(elf, "watched");
  sym_.mode = symbol(elf, "mode");
}

void RdiTarget::TearDown() {
  host_.reset();
  zusim_.stop();
  unsetenv("TARVEX_SIM");
}

bool RdiTarget::start_sim(const char* core, const std::vector<std::string>& extra) {
  const std::string flash = host_->dir() + "/flash.bin";
  std::filesystem::copy_file(std::string(RDI_PROGRAM) + ".bin", flash,
                             std::filesystem::copy_options::overwrite_existing);
  std::vector<std::string> args = {"--chip", "CORTEX-M", "--core", core, "--flash-file", flash};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!zusim_.start(args)) {
    ADD_FAILURE() << "zusim did not start: " << zusim_.output();
    return false;
  }
  setenv("TARVEX_SIM", zusim_.socket().c_str(), 1);
  return true;
}

void RdiTarget::configure(const std::string& device, const std::string& adapter, const char* port) {
  host_->write_config("[Device]\nDevice=" + device + "\n[Adapter]\nAdapterName=" + adapter +
                      "\nMaxClock=1000000\n[Debug]\nDebugPort=" + port +
                      "\nResetMode=3\nIfCacheRom=0\nIfPostRun=1\n");
}

void RdiTarget::open_default(const std::vector<std::string>& extra) {
  ASSERT_TRUE(start_sim("m3", extra));
  host_->add_chip({"TESTM3"});
  configure("TESTM3");
  ASSERT_TRUE(host_->load());
  ASSERT_EQ(host_->open(), 0) << host_->all_lines();
}

void RdiTarget::run_to_main() {
  RDI_PointHandle bp = 0;
  ASSERT_EQ(host_->vec->setbreak(host_->agent, sym_.main, 1, 0, 0, &bp), 0);
  ASSERT_EQ(host_->execute(), RDIError_BreakpointReached);
  ASSERT_EQ(pc(), sym_.main);
  ASSERT_EQ(host_->vec->clearbreak(host_->agent, bp), 0);
}

long long RdiTarget::transfers() {
  simtest::SimClient client;
  if (!client.connect(zusim_.socket())) return -1;
  const std::string stats = client.stats();
  return simtest::stat(stats, "bulk_out") + simtest::stat(stats, "bulk_in");
}

}  // namespace rditest
