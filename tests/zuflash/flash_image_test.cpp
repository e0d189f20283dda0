// The sector spans an ELF image's load segments touch.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "zuflash/flash_image.h"

namespace {

struct file_closer {
  void operator()(FILE* f) const { std::fclose(f); }
};

FlashDevice layout(uint32_t totalSize, std::vector<FlashSector> runs) {
  FlashDevice dev{};
  dev.totalSize = totalSize;
  dev.pageSize = 0x100;
  dev.initialVal = 0xFF;
  for (uint32_t i = 0; i < FLASH_MAX_SECTORS; ++i) dev.sectors[i] = {FLASH_SECTOR_END, FLASH_SECTOR_END};
  for (size_t i = 0; i < runs.size(); ++i) dev.sectors[i] = runs[i];
  return dev;
}

struct span_shape {
  uint32_t firstSector;
  uint32_t addr;
  size_t size;
};

TEST(ElfImageSpans, EachSectorUnderTheImageOnceInAddressOrder) {
  struct Case {
    const char* what;
    FlashDevice dev;
    std::vector<elf_segment> segments;
    std::vector<span_shape> spans;
  };
  // 4 sectors of 1 KB, then 2 of 2 KB.
  const FlashDevice mixed = layout(0x2000, {{0x400, 0}, {0x800, 0x1000}});
  const Case cases[] = {
      {"segments out of order, one past the flash's end",
       mixed,
       {{0x1F00, 0x200, 0, 0}, {0x100, 0x80, 0, 0}, {0x1100, 0x100, 0, 0}},
       {{0, 0, 0x400}, {4, 0x1000, 0x1000}}},
      {"two segments in one sector", mixed, {{0x500, 0x10, 0, 0}, {0x7F0, 0x10, 0, 0}}, {{1, 0x400, 0x400}}},
      {"a segment over a sector boundary", mixed, {{0xFF0, 0x20, 0, 0}}, {{3, 0xC00, 0xC00}}},
      {"nothing in this flash", mixed, {{0x2000, 0x100, 0, 0}}, {}},
      // A record of four thousand million 1-byte sectors: only the ones under
      // the image are looked at.
      {"1-byte sectors over the whole address space",
       layout(0xFFFFFFFF, {{1, 0}}),
       {{0xF0000010, 4, 0, 0}, {0x20, 1, 0, 0}},
       {{0x20, 0x20, 1}, {0xF0000010, 0xF0000010, 4}}},
  };
  std::unique_ptr<FILE, file_closer> file(std::tmpfile());
  ASSERT_NE(file, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<flash_span> spans;
    ASSERT_EQ(elf_image_spans(file.get(), c.segments, c.dev, spans), 1);
    ASSERT_EQ(spans.size(), c.spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].firstSector, c.spans[i].firstSector) << i;
      EXPECT_EQ(spans[i].addr, c.spans[i].addr) << i;
      EXPECT_EQ(spans[i].bytes.size(), c.spans[i].size) << i;
    }
  }
}

}  // namespace
