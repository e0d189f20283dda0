// Loading a flash algorithm into target RAM and calling its functions.
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lowlevel/errors.h"
#include "lowlevel/flashport/fp_port.h"
#include "progress_log.h"
#include "sim_flash_target.h"
#include "tests/flash/algo_image.h"

using namespace fptest;

namespace {

constexpr uint32_t kRam = 0x20000000;
// Modes of the test algorithm (its FlashInit clock argument).
constexpr uint32_t MODE_ERASE_FAILS = 1, MODE_ERASE_HANGS = 2, MODE_INIT_FAILS = 5;

class Runner : public ::testing::TestWithParam<Access> {
 protected:
  void SetUp() override {
    errors_reset();
    fp_port_elf_reset();
    g_progress.clear();
  }
  void TearDown() override { fp_port_elf_reset(); }
};

TEST(FpPortFind, PicksTheTableByTypeAndAdapter) {
  struct Case {
    uint32_t type;
    const char* adapter;
    const fp_port* table;
  };
  const Case cases[] = {
      {0, "ZulinkEx", &fp_port_elf}, {0, "Marlin", &fp_port_elf}, {0, nullptr, &fp_port_elf},
      {0, "Mar", &fp_port_elf},
      // The partner family (first four characters, any case): the partner bridge.
      {0, "Mar-Lin", &fp_port_bridge}, {0, "mAR-lIN", &fp_port_bridge}, {0, "Mar-X", &fp_port_bridge},
      {1, "ZulinkEx", nullptr},      {3, "ZulinkEx", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fp_port_find(c.type, c.adapter), c.table) << c.type << " " << (c.adapter ? c.adapter : "null");
}

TEST_P(Runner, LoadPlacesTheSectionsBackToBackAndRelocatesTheGot) {
  SimFlashTarget t(GetParam());
  t.write(kRam, std::vector<uint8_t>(0x800, 0xA5));  // what the .bss must not keep
  const std::string path = test_algo_path();
  ASSERT_EQ(fp_port_elf.init(t.up(), t.device(), path.c_str()), 1);
  ASSERT_EQ(fp_port_elf.loadDriver(), 1);

  auto image = flashtest::load_algo_image(path);
  ASSERT_TRUE(image);
  uint32_t offset = 0;
  for (const char* name : {".text", ".rodata", ".data", ".got", ".bss"}) {
    const flashtest::ImageSection* s = image->section(name);
    ASSERT_NE(s, nullptr) << name;
    ASSERT_EQ(s->addr, offset) << name;
    std::vector<uint8_t> expected = s->bytes;
    if (std::strcmp(name, ".bss") == 0) expected.assign(s->size, 0);
    if (std::strcmp(name, ".got") == 0) {
      ASSERT_GT(s->size, 0u) << "the test algorithm reaches its data through the GOT";
      for (size_t i = 0; i < expected.size(); i += 4) {
        const uint32_t w = flashtest::le32(&expected[i]) + kRam;
        std::memcpy(&expected[i], &w, 4);
      }
      EXPECT_EQ(t.reg(9), kRam + s->addr);
    }
    EXPECT_EQ(t.read(kRam + offset, s->size), expected) << name;
    offset += s->size;
  }
  EXPECT_EQ(t.reg(13), kRam + 0x8000 - 4);

  // The first call only succeeds when the data and the GOT are right.
  EXPECT_EQ(fp_port_elf.eraseSectors(std::vector<uint32_t>(16, 1).data(), 16, nullptr), 1);
  EXPECT_EQ(last_error, 0);
  if (GetParam() == Access::Queued) {
    EXPECT_GT(t.queuedWrites, 0);
  } else {
    EXPECT_EQ(t.queuedWrites, 0);
  }
}

TEST_P(Runner, CallsEndInTheirCodes) {
  struct Case {
    uint32_t mode;
    int32_t code;
  };
  const Case cases[] = {{MODE_INIT_FAILS, ERR_DRIVER_FUNCTION_FAILED},
                        {MODE_ERASE_FAILS, ERR_DRIVER_FUNCTION_FAILED},
                        {MODE_ERASE_HANGS, ERR_DRIVER_FUNCTION_TIMEOUT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    errors_reset();
    g_progress.clear();
    SimFlashTarget t(GetParam(), 0x8000, c.mode);
    ASSERT_EQ(fp_port_elf.init(t.up(), t.device(), test_algo_path().c_str()), 1);
    ASSERT_EQ(fp_port_elf.loadDriver(), 1);
    const uint64_t start = t.clock().now_us();
    EXPECT_EQ(fp_port_elf.eraseRange(0, 0x4000, &kProgressLog), 0);
    EXPECT_EQ(last_error, c.code);
    // A function that never stops is given up after its time-out and halted.
    EXPECT_TRUE(t.target().halted());
    if (c.code == ERR_DRIVER_FUNCTION_TIMEOUT) {
      EXPECT_GE(t.clock().now_us() - start, 300'000u);
      EXPECT_LT(t.clock().now_us() - start, 2'000'000u);
      EXPECT_EQ(g_progress.back(), "failed");
    }
    if (c.mode == MODE_INIT_FAILS) {
      EXPECT_TRUE(g_progress.empty());
    }
  }
}

TEST_P(Runner, WithoutExecFunctionEveryCallIsMissing) {
  SimFlashTarget t(GetParam());
  ASSERT_EQ(fp_port_elf.init(t.up(), t.device(), test_algo_no_exec_path().c_str()), 1);
  ASSERT_EQ(fp_port_elf.loadDriver(), 1);
  const std::vector<uint8_t> data(16, 0);
  const std::vector<uint32_t> all(16, 1);
  EXPECT_EQ(fp_port_elf.eraseChip(nullptr), 0);
  EXPECT_EQ(fp_port_elf.program(0, data.data(), 16, nullptr), 0);
  EXPECT_EQ(fp_port_elf.blankCheckSectors(all.data(), 16, nullptr), 0);
  EXPECT_EQ(last_error, ERR_DRIVER_FUNCTION_MISSING);
}

INSTANTIATE_TEST_SUITE_P(Access, Runner, ::testing::Values(Access::Queued, Access::Direct, Access::Uplevel),
                         [](const auto& info) {
                           switch (info.param) {
                             case Access::Queued: return "Queued";
                             case Access::Direct: return "Direct";
                             default: return "UplevelOnly";
                           }
                         });

// The test algorithm with the size of its .bss (no file bytes) set to `size`.
std::string algo_with_bss(const std::string& dir, uint32_t size) {
  std::ifstream in(test_algo_path(), std::ios::binary);
  std::vector<char> b{std::istreambuf_iterator<char>(in), {}};
  Elf32_Ehdr h;
  std::memcpy(&h, b.data(), sizeof h);
  Elf32_Shdr names;
  std::memcpy(&names, &b[h.e_shoff + size_t{h.e_shstrndx} * h.e_shentsize], sizeof names);
  bool patched = false;
  for (size_t i = 0; i < h.e_shnum; ++i) {
    const size_t at = h.e_shoff + i * h.e_shentsize;
    Elf32_Shdr s;
    std::memcpy(&s, &b[at], sizeof s);
    if (std::strcmp(&b[names.sh_offset + s.sh_name], ".bss") != 0) continue;
    s.sh_size = size;
    std::memcpy(&b[at], &s, sizeof s);
    patched = true;
  }
  EXPECT_TRUE(patched);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/bss_" + std::to_string(size) + ".elf";
  std::ofstream(path, std::ios::binary).write(b.data(), std::streamsize(b.size()));
  return path;
}

TEST(RunnerLoad, RefusesWhatCannotBeLoaded) {
  struct Case {
    const char* what;
    std::string path;
    uint32_t ramSize;
    int32_t code;
  };
  const std::string dir = std::string(TARVEX_TEST_TMP) + "/fp_load_" + std::to_string(getpid());
  const Case cases[] = {
      {"missing file", "/nonexistent/algo.elf", 0x8000, ERR_DRIVER_OPEN},
      // The image, a page of buffer and a stack reserve do not fit this RAM.
      {"RAM too small", test_algo_path(), 0x600, ERR_NO_SRAM_INFO},
      {"no RAM", test_algo_path(), 0, ERR_NO_SRAM_INFO},
      // A .bss larger than the reader hands out is still part of the image:
      // it cannot be placed in this RAM, and in a RAM it would fit it cannot be read.
      {".bss that does not fit", algo_with_bss(dir, 80u << 20), 0x8000, ERR_NO_SRAM_INFO},
      {".bss that cannot be read", algo_with_bss(dir, 80u << 20), 0x10000000, ERR_DRIVER_PARSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors_reset();
    fp_port_elf_reset();
    SimFlashTarget t(Access::Queued, c.ramSize);
    if (c.ramSize == 0) t.device()->ramCount = 0;
    t.write(kRam, std::vector<uint8_t>(0x100, 0xA5));
    fp_port_elf.init(t.up(), t.device(), c.path.c_str());
    errors_reset();
    EXPECT_EQ(fp_port_elf.loadDriver(), 0);
    EXPECT_EQ(last_error, c.code);
    EXPECT_EQ(t.read(kRam, 0x100), std::vector<uint8_t>(0x100, 0xA5)) << "nothing written";
    EXPECT_EQ(fp_port_elf.eraseChip(nullptr), 0) << "no function after a failed load";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The test algorithm with its record rewritten to 1,024 sectors of 16 bytes:
// more than a selection can name.
std::string fine_grained_algo(const std::string& dir) {
  std::ifstream in(test_algo_path(), std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  const std::string description = "flash port test algorithm";
  const auto at = std::search(bytes.begin(), bytes.end(), description.begin(), description.end());
  EXPECT_NE(at, bytes.end());
  const size_t record = size_t(at - bytes.begin()) - 4;  // description follows the version word
  const uint32_t sectorSize = 16;
  std::memcpy(&bytes[record + 132 + 20], &sectorSize, 4);  // deviceInfo.sectors[0].size
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/fine.elf";
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

TEST(RunnerSelection, SectorsBeyondASelectionAreRefusedNotSkipped) {
  errors_reset();
  fp_port_elf_reset();
  g_progress.clear();
  const std::string dir = std::string(TARVEX_TEST_TMP) + "/fp_fine_" + std::to_string(getpid());
  SimFlashTarget t(Access::Queued);
  ASSERT_EQ(fp_port_elf.init(t.up(), t.device(), fine_grained_algo(dir).c_str()), 1);
  ASSERT_EQ(fp_port_elf.loadDriver(), 1);
  // Sectors 496 to 527: the ones from 512 on cannot be selected.
  EXPECT_EQ(fp_port_elf.eraseRange(0x1F00, 0x200, &kProgressLog), 0);
  EXPECT_EQ(last_error, ERR_ERASE_RANGE);
  EXPECT_TRUE(g_progress.empty()) << "refused before the algorithm ran";
  errors_reset();
  EXPECT_EQ(fp_port_elf.eraseRange(0x1E00, 0x200, &kProgressLog), 1);
  EXPECT_EQ(g_progress.front(), "begin 512 Erase");
  // A selection longer than its 512 entries is read no further.
  const std::vector<uint32_t> all(FP_SELECT_ENTRIES, 1);
  g_progress.clear();
  EXPECT_EQ(fp_port_elf.blankCheckSectors(all.data(), 1024, &kProgressLog), 1);
  EXPECT_EQ(g_progress.front(), "begin 8192 Blank Check");
  fp_port_elf_reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
