#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lowlevel/errors.h"
#include "lowlevel/flashdrv/flash_driver_info.h"
#include "test_files.h"

namespace {

// The sample image with its .driver_info record at hand for patching.
struct DriverFile {
  std::vector<uint8_t> b;
  size_t recordOffset = 0;
  size_t recordHeader = 0;  // offset of the section header of .driver_info

  FlashAlgorithm record() const {
    FlashAlgorithm a;
    std::memcpy(&a, b.data() + recordOffset, sizeof a);
    return a;
  }
  void setRecord(const FlashAlgorithm& a) { std::memcpy(b.data() + recordOffset, &a, sizeof a); }
  Elf32_Shdr header() const {
    Elf32_Shdr s;
    std::memcpy(&s, b.data() + recordHeader, sizeof s);
    return s;
  }
  void setHeader(const Elf32_Shdr& s) { std::memcpy(b.data() + recordHeader, &s, sizeof s); }
};

DriverFile sample_driver() {
  DriverFile d{base_test::read_bytes(SAMPLE_ELF)};
  Elf32_Ehdr h;
  std::memcpy(&h, d.b.data(), sizeof h);
  Elf32_Shdr names;
  std::memcpy(&names, d.b.data() + h.e_shoff + h.e_shstrndx * h.e_shentsize, sizeof names);
  for (size_t i = 0; i < h.e_shnum; ++i) {
    Elf32_Shdr s;
    std::memcpy(&s, d.b.data() + h.e_shoff + i * h.e_shentsize, sizeof s);
    if (std::strcmp(reinterpret_cast<const char*>(d.b.data() + names.sh_offset + s.sh_name), ".driver_info") == 0) {
      d.recordOffset = s.sh_offset;
      d.recordHeader = h.e_shoff + i * h.e_shentsize;
    }
  }
  EXPECT_NE(d.recordHeader, 0u);
  return d;
}

class DriverInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_reset();
    dir = base_test::fresh_dir();
  }
  void TearDown() override { errors_reset(); }
  std::string dir;
};

TEST_F(DriverInfoTest, ReadsRecordOfShippedLm3sAlgorithm) {
  FlashAlgorithm a{};
  ASSERT_EQ(fp_port_elf_readDriverInfo(&a, TARVEX_BIN_DIR "/lm3s_96k_algo.elf"), 1) << last_error;
  EXPECT_EQ(a.version, 0x00300030u);
  EXPECT_STREQ(a.description, "LM3S 96kB Flash");
  EXPECT_EQ(a.deviceInfo.totalSize, 0x18000u);
  EXPECT_EQ(a.deviceInfo.pageSize, 0x400u);
  EXPECT_EQ(a.deviceInfo.initialVal, 0xFF);
  EXPECT_EQ(a.deviceInfo.sectors[0].size, 0x400u);
  EXPECT_EQ(a.deviceInfo.sectors[0].addr, 0u);
  EXPECT_EQ(a.deviceInfo.sectors[1].size, FLASH_SECTOR_END);
  EXPECT_EQ(a.timeoutEraseChip, 5000u);
  EXPECT_EQ(last_error, 0);
}

TEST_F(DriverInfoTest, ReadsRecordOfCompiledSample) {
  FlashAlgorithm a{};
  ASSERT_EQ(fp_port_elf_readDriverInfo(&a, SAMPLE_ELF), 1);
  EXPECT_STREQ(a.description, "Sample 8kB Flash");
  EXPECT_EQ(a.deviceInfo.sectors[1].addr, 0x1000u);
  EXPECT_EQ(a.timeoutComm, 100u);
  EXPECT_EQ(a.timeoutEraseChip, 400u);
}

TEST_F(DriverInfoTest, SectorListThatBeginsWithEndEntryIsAccepted) {
  DriverFile d = sample_driver();
  FlashAlgorithm a = d.record();
  a.deviceInfo.sectors[0] = {FLASH_SECTOR_END, FLASH_SECTOR_END};
  d.setRecord(a);
  const std::string path = dir + "/empty.elf";
  base_test::write_bytes(path, d.b);
  FlashAlgorithm out{};
  EXPECT_EQ(fp_port_elf_readDriverInfo(&out, path.c_str()), 1);
}

TEST_F(DriverInfoTest, DescriptionWithoutEndIsCutInsideItsField) {
  DriverFile d = sample_driver();
  FlashAlgorithm a = d.record();
  std::memset(a.description, 'x', sizeof a.description);
  d.setRecord(a);
  const std::string path = dir + "/long.elf";
  base_test::write_bytes(path, d.b);
  FlashAlgorithm out{};
  ASSERT_EQ(fp_port_elf_readDriverInfo(&out, path.c_str()), 1);
  EXPECT_EQ(std::strlen(out.description), FLASH_DESCRIPTION_LEN - 1);
}

// Each bad driver file gives its code, and an earlier code is kept.
TEST_F(DriverInfoTest, BadDriverFilesGiveOpenOrParseError) {
  struct Case {
    const char* what;
    int32_t code;
    std::function<void(DriverFile&)> spoil;
  };
  const Case cases[] = {
      {"not an ELF file", ERR_DRIVER_OPEN, [](DriverFile& d) { d.b.assign(100, 'a'); }},
      {"64-bit ELF", ERR_DRIVER_OPEN, [](DriverFile& d) { d.b[EI_CLASS] = ELFCLASS64; }},
      {"record section missing", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         Elf32_Shdr s = d.header();
         s.sh_name += 1;  // "driver_info"
         d.setHeader(s);
       }},
      {"record shorter than 4264 bytes", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         Elf32_Shdr s = d.header();
         s.sh_size = 4000;
         d.setHeader(s);
       }},
      {"record without file bytes", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         Elf32_Shdr s = d.header();
         s.sh_type = SHT_NOBITS;
         d.setHeader(s);
       }},
      {"page size 0", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         FlashAlgorithm a = d.record();
         a.deviceInfo.pageSize = 0;
         d.setRecord(a);
       }},
      {"sector size 0", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         FlashAlgorithm a = d.record();
         a.deviceInfo.sectors[1].size = 0;
         d.setRecord(a);
       }},
      {"runs not ascending", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         FlashAlgorithm a = d.record();
         a.deviceInfo.sectors[1].addr = 0;
         d.setRecord(a);
       }},
      {"run beyond the flash", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         FlashAlgorithm a = d.record();
         a.deviceInfo.sectors[1].addr = a.deviceInfo.totalSize;
         d.setRecord(a);
       }},
      // Sectors that do not fill their run: the bytes left over belong to no
      // sector, so neither blank check nor range erase would ever reach them.
      {"first run's size does not divide its span", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         FlashAlgorithm a = d.record();
         a.deviceInfo.sectors[0].size = 0x600;  // 0x1000 bytes up to the next run
         d.setRecord(a);
       }},
      {"last run's size does not divide its span", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         FlashAlgorithm a = d.record();
         a.deviceInfo.totalSize = 0x1C00;  // 0xC00 bytes of 0x800-byte sectors
         d.setRecord(a);
       }},
      // Sizes only a bad record holds: each is larger than the run it is in.
      {"sector size 0xFFFFFC00", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         FlashAlgorithm a = d.record();
         a.deviceInfo.sectors[1].size = 0xFFFFFC00;
         d.setRecord(a);
       }},
      {"one sector larger than the whole flash", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         FlashAlgorithm a = d.record();
         a.deviceInfo.sectors[0] = {0x4000, 0};
         a.deviceInfo.sectors[1] = {FLASH_SECTOR_END, FLASH_SECTOR_END};
         d.setRecord(a);
       }},
      {"runs of 4 GB sectors over a 4 GB flash", ERR_DRIVER_PARSE,
       [](DriverFile& d) {
         FlashAlgorithm a = d.record();
         a.deviceInfo.totalSize = 0xFFFFFFFF;
         a.deviceInfo.sectors[0].size = 0xFFFFFC00;
         a.deviceInfo.sectors[1] = {0xFFFFFC00, 0x400};
         d.setRecord(a);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverFile d = sample_driver();
    c.spoil(d);
    const std::string path = dir + "/bad.elf";
    base_test::write_bytes(path, d.b);
    FlashAlgorithm out{};
    out.version = 0x1234;
    errors_reset();
    EXPECT_EQ(fp_port_elf_readDriverInfo(&out, path.c_str()), 0);
    EXPECT_EQ(last_error, c.code);
    EXPECT_EQ(out.version, 0x1234u) << "destination untouched";
    last_error = ERR_GLOBAL_CONFIG;
    EXPECT_EQ(fp_port_elf_readDriverInfo(&out, path.c_str()), 0);
    EXPECT_EQ(last_error, ERR_GLOBAL_CONFIG);
  }
  errors_reset();
  FlashAlgorithm out{};
  EXPECT_EQ(fp_port_elf_readDriverInfo(&out, (dir + "/missing.elf").c_str()), 0);
  EXPECT_EQ(last_error, ERR_DRIVER_OPEN);
}

}  // namespace
