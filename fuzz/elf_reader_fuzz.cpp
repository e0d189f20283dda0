// The ELF reader on any file: header, sections, symbols and program headers,
// then the load segments gathered into the sectors of a 96 KB flash as zuflash
// places a user's image.
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "lowlevel/fileio/elf_reader.h"
#include "zuflash/flash_image.h"

namespace {

FlashDevice flash_96k() {
  FlashDevice dev{};
  dev.baseAddr = 0;
  dev.totalSize = 0x18000;
  dev.pageSize = 0x400;
  dev.initialVal = 0xFF;
  dev.sectors[0] = {0x400, 0};
  dev.sectors[1] = {FLASH_SECTOR_END, FLASH_SECTOR_END};
  return dev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::write_file("image.elf", data, size);
  ElfReader elf;
  if (!elf.loadFile(path.c_str())) {
    FUZZ_CHECK(elf.file == nullptr && elf.sections.empty());
    return 0;
  }

  // Every named section reads whole, or not at all.
  for (const auto& [name, header] : elf.sections) {
    std::vector<uint8_t> bytes;
    Elf32_Shdr h{};
    if (elf.readSection(name.c_str(), bytes, &h)) FUZZ_CHECK(bytes.size() == h.sh_size);
    uint8_t* copy = nullptr;
    if (elf.readSection(name.c_str(), &copy, nullptr)) std::free(copy);
  }
  Elf32_Sym sym;
  elf.findSymbol("ExecFunction", &sym);
  elf.findSymbol("", &sym);

  Elf32_Phdr* raw = nullptr;
  uint16_t count = 0;
  if (elf.readProgramHeaders(&raw, &count)) std::free(raw);

  std::vector<Elf32_Phdr> headers;
  if (!elf.readProgramHeaders(headers)) return 0;
  std::vector<elf_segment> segments;
  if (!elf_image_segments(elf.file, headers, segments)) return 0;
  // Segments as large as the address space: only their part in flash is held.
  const FlashDevice dev = flash_96k();
  std::vector<flash_span> spans;
  if (!elf_image_spans(elf.file, segments, dev, spans)) return 0;
  for (const flash_span& s : spans) {
    FUZZ_CHECK(s.bytes.size() == s.fromImage.size());
    FUZZ_CHECK(uint64_t{s.addr} + s.bytes.size() <= uint64_t{dev.baseAddr} + dev.totalSize);
    FUZZ_CHECK(s.addr % 0x400 == 0 && s.bytes.size() % 0x400 == 0);
  }
  return 0;
}
