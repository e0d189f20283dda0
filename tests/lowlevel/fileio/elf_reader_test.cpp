#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lowlevel/fileio/elf_reader.h"
#include "test_files.h"

namespace {

using base_test::read_bytes;
using base_test::write_bytes;

// The sample image's bytes with typed access to its tables, for making variants.
struct ElfBytes {
  std::vector<uint8_t> b;

  Elf32_Ehdr ehdr() const { return get<Elf32_Ehdr>(0); }
  void setEhdr(const Elf32_Ehdr& h) { put(0, h); }
  size_t shdrOffset(size_t i) const { return ehdr().e_shoff + i * ehdr().e_shentsize; }
  Elf32_Shdr shdr(size_t i) const { return get<Elf32_Shdr>(shdrOffset(i)); }
  void setShdr(size_t i, const Elf32_Shdr& s) { put(shdrOffset(i), s); }

  std::string sectionName(size_t i) const {
    const Elf32_Shdr names = shdr(ehdr().e_shstrndx);
    return reinterpret_cast<const char*>(b.data() + names.sh_offset + shdr(i).sh_name);
  }
  size_t indexOf(const std::string& name) const {
    for (size_t i = 0; i < ehdr().e_shnum; ++i)
      if (sectionName(i) == name) return i;
    ADD_FAILURE() << "no section " << name;
    return 0;
  }

  template <class T>
  T get(size_t off) const {
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
  }
  template <class T>
  void put(size_t off, const T& v) {
    std::memcpy(b.data() + off, &v, sizeof v);
  }
};

ElfBytes sample() { return ElfBytes{read_bytes(SAMPLE_ELF)}; }

int open_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

class ElfReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = base_test::fresh_dir(); }

  // Write `bytes` to a file of the test's folder and return its path.
  std::string file(const std::vector<uint8_t>& bytes, const char* name = "image.elf") {
    const std::string path = dir + "/" + name;
    write_bytes(path, bytes);
    return path;
  }

  std::string dir;
};

TEST_F(ElfReaderTest, ReadsSectionsSymbolsAndProgramHeadersOfCompiledImage) {
  const ElfBytes raw = sample();
  ASSERT_GT(raw.b.size(), 52u);
  ElfReader elf;
  ASSERT_EQ(elf.load(std::fopen(SAMPLE_ELF, "rb")), 1);
  EXPECT_EQ(elf.header.e_machine, EM_ARM);

  // Contents are the file's own bytes at the section's offset.
  std::vector<uint8_t> text;
  Elf32_Shdr th{};
  ASSERT_EQ(elf.readSection(".text", text, &th), 1);
  ASSERT_EQ(text.size(), th.sh_size);
  EXPECT_EQ(0, std::memcmp(text.data(), raw.b.data() + th.sh_offset, text.size()));

  // The malloc'd form hands out the same bytes.
  uint8_t* rodata = nullptr;
  Elf32_Shdr rh{};
  ASSERT_EQ(elf.readSection(".rodata", &rodata, &rh), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(rodata), "elf sample");
  std::free(rodata);

  // .bss has a size but no bytes in the file: it reads as zeros.
  std::vector<uint8_t> bss;
  Elf32_Shdr bh{};
  ASSERT_EQ(elf.readSection(".bss", bss, &bh), 1);
  EXPECT_EQ(bh.sh_type, static_cast<Elf32_Word>(SHT_NOBITS));
  EXPECT_EQ(bss, std::vector<uint8_t>(4, 0));

  Elf32_Sym sym{};
  ASSERT_EQ(elf.findSymbol("FlashInit", &sym), 1);
  EXPECT_EQ(ELF32_ST_TYPE(sym.st_info), STT_FUNC);
  EXPECT_EQ(sym.st_value & 1u, 1u) << "Thumb function";
  ASSERT_EQ(elf.findSymbol("data_word", &sym), 1);
  EXPECT_EQ(sym.st_size, 4u);
  EXPECT_EQ(sym.st_value, elf.sections.at(".data").sh_addr);
  EXPECT_EQ(elf.findSymbol("NoSuchSymbol", &sym), 0);

  Elf32_Phdr* ph = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(elf.readProgramHeaders(&ph, &count), 1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(ph[0].p_type, static_cast<Elf32_Word>(PT_LOAD));
  EXPECT_GT(ph[1].p_memsz, ph[1].p_filesz) << "the data segment carries .bss";
  std::free(ph);
}

TEST_F(ElfReaderTest, ObjectFileHasNoProgramHeaders) {
  ElfReader elf;
  ASSERT_EQ(elf.loadFile(SAMPLE_OBJ), 1);
  EXPECT_EQ(elf.sections.count(".text"), 1u);
  std::vector<Elf32_Phdr> ph;
  EXPECT_EQ(elf.readProgramHeaders(ph), 0);
}

TEST_F(ElfReaderTest, LaterSectionOfSameNameWins) {
  ElfBytes e = sample();
  const size_t data = e.indexOf(".data");
  const size_t later = e.indexOf(".persistent");
  ASSERT_GT(later, data);
  Elf32_Shdr s = e.shdr(later);
  s.sh_name = e.shdr(data).sh_name;
  e.setShdr(later, s);
  ElfReader elf;
  ASSERT_EQ(elf.loadFile(file(e.b).c_str()), 1);
  EXPECT_EQ(elf.sections.at(".data").sh_size, 0u);
  EXPECT_EQ(elf.sections.count(".persistent"), 0u);
}

TEST_F(ElfReaderTest, WithoutSymbolTableEveryLookupFails) {
  ElfBytes e = sample();
  Elf32_Shdr s = e.shdr(e.indexOf(".symtab"));
  s.sh_name = e.shdr(e.indexOf(".comment")).sh_name + 1;  // "comment"
  e.setShdr(e.indexOf(".symtab"), s);
  ElfReader elf;
  ASSERT_EQ(elf.loadFile(file(e.b).c_str()), 1);
  Elf32_Sym sym{};
  EXPECT_EQ(elf.findSymbol("FlashInit", &sym), 0);
  EXPECT_EQ(elf.findSymbol("FlashInit", &sym), 0);
  EXPECT_TRUE(elf.symbols.empty());
}

TEST_F(ElfReaderTest, SymbolNamedOutsideStringTableIsSkipped) {
  ElfBytes e = sample();
  const Elf32_Shdr symtab = e.shdr(e.indexOf(".symtab"));
  // Point the name of every symbol called "data_word" past the string table.
  const Elf32_Shdr strtab = e.shdr(e.indexOf(".strtab"));
  for (size_t off = symtab.sh_offset; off + 16 <= symtab.sh_offset + symtab.sh_size; off += 16) {
    Elf32_Sym sym = e.get<Elf32_Sym>(off);
    if (std::strcmp(reinterpret_cast<const char*>(e.b.data() + strtab.sh_offset + sym.st_name), "data_word") == 0) {
      sym.st_name = 0x7FFFFFF0;
      e.put(off, sym);
    }
  }
  ElfReader elf;
  ASSERT_EQ(elf.loadFile(file(e.b).c_str()), 1);
  Elf32_Sym sym{};
  EXPECT_EQ(elf.findSymbol("data_word", &sym), 0);
  EXPECT_EQ(elf.findSymbol("FlashInit", &sym), 1);
}

TEST_F(ElfReaderTest, ImageWithoutSectionHeadersKeepsItsProgramHeaders) {
  ElfBytes e = sample();
  Elf32_Ehdr h = e.ehdr();
  h.e_shnum = 0;
  h.e_shoff = 0;
  h.e_shstrndx = 0;
  e.setEhdr(h);
  ElfReader elf;
  ASSERT_EQ(elf.loadFile(file(e.b).c_str()), 1);
  EXPECT_TRUE(elf.sections.empty());
  std::vector<Elf32_Phdr> ph;
  EXPECT_EQ(elf.readProgramHeaders(ph), 1);
  EXPECT_EQ(ph.size(), 2u);
}

TEST_F(ElfReaderTest, ProgramHeadersOutsideFileAreRefused) {
  ElfBytes e = sample();
  Elf32_Ehdr h = e.ehdr();
  h.e_phoff = static_cast<Elf32_Off>(e.b.size() - 40);
  e.setEhdr(h);
  ElfReader elf;
  ASSERT_EQ(elf.loadFile(file(e.b).c_str()), 1);
  std::vector<Elf32_Phdr> ph;
  EXPECT_EQ(elf.readProgramHeaders(ph), 0);
}

// Files that do not fit are refused by load, which closes the stream.
TEST_F(ElfReaderTest, MalformedFilesAreRefusedAndStreamClosed) {
  struct Case {
    const char* what;
    std::function<void(ElfBytes&)> spoil;
  };
  const Case cases[] = {
      {"bad magic", [](ElfBytes& e) { e.b[1] = 'X'; }},
      {"64-bit class", [](ElfBytes& e) { e.b[EI_CLASS] = ELFCLASS64; }},
      {"big-endian", [](ElfBytes& e) { e.b[EI_DATA] = ELFDATA2MSB; }},
      {"shorter than the header", [](ElfBytes& e) { e.b.resize(40); }},
      {"empty file", [](ElfBytes& e) { e.b.clear(); }},
      {"section table cut off", [](ElfBytes& e) { e.b.resize(e.b.size() - 20); }},
      {"section table beyond the end",
       [](ElfBytes& e) {
         Elf32_Ehdr h = e.ehdr();
         h.e_shoff = 0xFFFFFF00u;
         e.setEhdr(h);
       }},
      {"name table index out of range",
       [](ElfBytes& e) {
         Elf32_Ehdr h = e.ehdr();
         h.e_shstrndx = h.e_shnum;
         e.setEhdr(h);
       }},
      {"section header entries too small",
       [](ElfBytes& e) {
         Elf32_Ehdr h = e.ehdr();
         h.e_shentsize = 20;
         e.setEhdr(h);
       }},
      {"section bytes beyond the end",
       [](ElfBytes& e) {
         const size_t i = e.indexOf(".text");
         Elf32_Shdr s = e.shdr(i);
         s.sh_size = 0xFFFFFFF0u;
         e.setShdr(i, s);
       }},
      {"section offset beyond the end",
       [](ElfBytes& e) {
         const size_t i = e.indexOf(".driver_info");
         Elf32_Shdr s = e.shdr(i);
         s.sh_offset = static_cast<Elf32_Off>(e.b.size() + 1);
         e.setShdr(i, s);
       }},
      {"section name outside the name table",
       [](ElfBytes& e) {
         const size_t i = e.indexOf(".text");
         Elf32_Shdr s = e.shdr(i);
         s.sh_name = 0x10000;
         e.setShdr(i, s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ElfBytes e = sample();
    c.spoil(e);
    const std::string path = file(e.b);
    const int before = open_fds();
    ElfReader elf;
    EXPECT_EQ(elf.load(std::fopen(path.c_str(), "rb")), 0);
    EXPECT_EQ(elf.file, nullptr);
    EXPECT_TRUE(elf.sections.empty());
    EXPECT_EQ(open_fds(), before);
  }
}

TEST_F(ElfReaderTest, MissingFileOrStreamIsRefused) {
  ElfReader elf;
  EXPECT_EQ(elf.load(nullptr), 0);
  EXPECT_EQ(elf.loadFile((dir + "/missing.elf").c_str()), 0);
}

}  // namespace
