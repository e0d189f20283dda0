// The built LM3S flash-algorithm image: its .driver_info record byte for byte,
// its symbols and the section layout the host's loader relies on.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "algo_image.h"
#include "flash/source/framework/FlashAlgorithm.h"

using flashtest::AlgoImage;
using flashtest::le32;

namespace {

AlgoImage lm3s() {
  auto image = flashtest::load_algo_image(flashtest::lm3s_image_path());
  if (!image) throw std::runtime_error("LM3S image unreadable");
  return *image;
}

}  // namespace

TEST(Lm3sImage, DriverInfoHoldsTheLm3sRecordByteForByte) {
  const AlgoImage image = lm3s();
  const auto* info = image.section(".driver_info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->type, uint32_t{SHT_PROGBITS});
  EXPECT_EQ(info->flags & SHF_ALLOC, 0u) << "the record is read from the file, never loaded";
  ASSERT_EQ(info->bytes.size(), 4264u);
  const uint8_t* rec = info->bytes.data();

  // Offsets from the start of FlashAlgorithm; FlashDevice starts at 132.
  struct Field { const char* name; unsigned offset; uint32_t value; };
  const Field fields[] = {
      {"version", 0, 0x00300030},
      {"deviceInfo.type", 132 + 0, 1},
      {"deviceInfo.baseAddr", 132 + 4, 0},
      {"deviceInfo.totalSize", 132 + 8, 0x18000},
      {"deviceInfo.pageSize", 132 + 12, 0x400},
      {"deviceInfo.initialVal+pad", 132 + 16, 0x000000FF},
      {"sectors[0].size", 132 + 20, 0x400},
      {"sectors[0].addr", 132 + 24, 0},
      {"sectors[1].size", 132 + 28, 0xFFFFFFFF},
      {"sectors[1].addr", 132 + 32, 0xFFFFFFFF},
      {"timeoutComm", 4248, 5000},
      {"timeoutProg", 4252, 5000},
      {"timeoutEraseSector", 4256, 5000},
      {"timeoutEraseChip", 4260, 5000},
  };
  for (const Field& f : fields) EXPECT_EQ(le32(rec + f.offset), f.value) << f.name;

  char description[128];
  std::memcpy(description, rec + 4, sizeof description);
  const char expected[] = "LM3S 96kB Flash";
  EXPECT_EQ(std::memcmp(description, expected, sizeof expected), 0);
  for (size_t i = sizeof expected; i < sizeof description; ++i)
    EXPECT_EQ(description[i], 0) << "description byte " << i;

  // sectors[2..511] are all zero.
  for (unsigned off = 132 + 36; off < 4248; ++off)
    ASSERT_EQ(rec[off], 0) << "byte " << off << " of the unused sector entries";

  // The shared header reads the same record.
  FlashAlgorithm algo;
  std::memcpy(&algo, rec, sizeof algo);
  EXPECT_STREQ(algo.description, "LM3S 96kB Flash");
  EXPECT_EQ(algo.deviceInfo.sectors[1].addr, FLASH_SECTOR_END);
  EXPECT_EQ(algo.timeoutEraseChip, 5000u);
}

TEST(Lm3sImage, FunctionsAreThumbSymbolsInsideText) {
  const AlgoImage image = lm3s();
  const auto* text = image.section(".text");
  ASSERT_NE(text, nullptr);
  for (const char* name : {"FlashInit", "FlashUnInit", "FlashEraseChip", "FlashEraseSector",
                           "FlashProgramPage", "ExecFunction", "BreakHere"}) {
    SCOPED_TRACE(name);
    const auto sym = image.symbol(name);
    ASSERT_TRUE(sym.has_value());
    EXPECT_EQ(sym->type, STT_FUNC);
    EXPECT_EQ(sym->value & 1u, 1u) << "Thumb bit";
    EXPECT_GE(sym->value & ~1u, text->addr);
    EXPECT_LT(sym->value & ~1u, text->addr + text->size);
  }
  // The host reads back and compares itself when these are absent.
  EXPECT_FALSE(image.symbol("FlashVerify").has_value());
  EXPECT_FALSE(image.symbol("FlashBlankCheck").has_value());
  ASSERT_TRUE(image.symbol("FlashDriver").has_value());
  EXPECT_EQ(image.symbol("FlashDriver")->size, 4264u);
}

TEST(Lm3sImage, LoadableSectionsPackFromZeroInTheLoadersOrder) {
  // The host copies .text, .rodata, .data, .got, .bss back to back from the RAM base,
  // so each one's link address must equal the packed offset.
  const AlgoImage image = lm3s();
  const char* order[] = {".text", ".rodata", ".data", ".got", ".bss"};
  uint32_t pos = 0;
  for (const char* name : order) {
    SCOPED_TRACE(name);
    const auto* s = image.section(name);
    if (s == nullptr) continue;
    EXPECT_EQ(s->addr, pos);
    EXPECT_EQ(s->size % 4, 0u);
    pos += s->size;
  }
  EXPECT_GT(image.section(".text")->size, 0u);
  for (const auto& s : image.sections) {
    if ((s.flags & SHF_ALLOC) == 0) continue;
    bool known = false;
    for (const char* name : order) known = known || s.name == name;
    EXPECT_TRUE(known) << "unexpected loadable section " << s.name;
  }
}
