// Layout of the built FLM images: what an FLM host reads from them.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "algo_image.h"
#include "algo_runner.h"

namespace {

struct ImageCase {
  const char* file;
  const char* family_copy;
  const char* dev_name;
  uint32_t size;
  const char* fmc_functions[11];  // the controller helpers of FMC, null-terminated
};

constexpr ImageCase kImages[] = {
    {"vz900_algo.FLM", "FlashAlgorithm_RB3x.a", "VZ900 64KB Flash", 0x10000,
     {"UnlockRegister", "FMC_WaitIdle", "FMC_Op", "FMC_Write", "FMC_Read", "FMC_Erase", "FMC_ChipErase",
      "FMC_ReadID", "ReadData", "WriteData", nullptr}},
    {"vc7xx_icp_algo.FLM", "FlashAlgorithm_VC7xx.a", "VC700 FPGA", 0x20000,
     {"UnlockRegister", "FMC_WaitIdle", "FMC_Op", "FMC_Write", "FMC_Read", "FMC_Erase", nullptr}},
};

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return flashtest::le32(b.data() + at); }
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

}  // namespace

TEST(FlmImage, SectionsSymbolsAndDeviceRecord) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.file);
    auto image = flashtest::load_algo_image(flmtest::flm_path(c.file));
    ASSERT_TRUE(image);

    // Exactly two loadable sections: the code at 0 and the device record.
    std::vector<std::string> alloc;
    for (const auto& s : image->sections)
      if (s.flags & SHF_ALLOC) alloc.push_back(s.name);
    EXPECT_EQ(alloc, (std::vector<std::string>{"PrgCode", "DevDscr"}));
    const flashtest::ImageSection* code = image->section("PrgCode");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->addr, 0u);
    EXPECT_EQ(code->flags & (SHF_ALLOC | SHF_EXECINSTR), uint32_t(SHF_ALLOC | SHF_EXECINSTR));

    for (const char* fn : {"Init", "UnInit", "EraseChip", "EraseSector", "BlankCheck", "ProgramPage", "ReadPage"}) {
      auto sym = image->symbol(fn);
      ASSERT_TRUE(sym) << fn;
      EXPECT_EQ(sym->type, STT_FUNC) << fn;
      EXPECT_EQ(sym->value & 1u, 1u) << fn << " is Thumb code";
    }
    EXPECT_FALSE(image->symbol("Verify")) << "hosts fall back to reading back";
    // Every function is named by a global symbol, the controller helpers too.
    EXPECT_EQ(image->local_functions, std::vector<std::string>{});
    for (const char* fn : c.fmc_functions) {
      if (fn == nullptr) break;
      auto sym = image->symbol(fn);
      ASSERT_TRUE(sym) << fn;
      EXPECT_EQ(sym->type, STT_FUNC) << fn;
      EXPECT_EQ(sym->shndx, image->symbol("Init")->shndx) << fn << " in PrgCode";
    }

    const flashtest::ImageSection* dscr = image->section("DevDscr");
    ASSERT_NE(dscr, nullptr);
    ASSERT_EQ(dscr->bytes.size(), 4256u);
    auto dev = image->symbol("FlashDevice");
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->type, STT_OBJECT);
    EXPECT_EQ(dev->value, dscr->addr);
    const std::vector<uint8_t>& d = dscr->bytes;
    EXPECT_EQ(u16(d, 0), 0x0101);
    EXPECT_STREQ(reinterpret_cast<const char*>(&d[2]), c.dev_name);
    EXPECT_EQ(u16(d, 130), 1);               // DevType: on-chip flash
    EXPECT_EQ(u32(d, 132), 0u);              // DevAdr
    EXPECT_EQ(u32(d, 136), c.size);          // szDev
    EXPECT_EQ(u32(d, 140), 0x200u);          // szPage
    EXPECT_EQ(u32(d, 144), 0u);              // Res
    EXPECT_EQ(d[148], 0xFF);                 // valEmpty
    EXPECT_EQ(u32(d, 152), 5000u);           // toProg
    EXPECT_EQ(u32(d, 156), 5000u);           // toErase
    EXPECT_EQ(u32(d, 160), 0x200u);          // one run of 512-byte sectors from 0
    EXPECT_EQ(u32(d, 164), 0u);
    EXPECT_EQ(u32(d, 168), 0xFFFFFFFFu);     // then the end entry
    EXPECT_EQ(u32(d, 172), 0xFFFFFFFFu);

    EXPECT_EQ(file_bytes(flmtest::flm_path(c.file)), file_bytes(flmtest::flm_path(c.family_copy)))
        << "the partner plug-in's file name holds the same image";
  }
}
