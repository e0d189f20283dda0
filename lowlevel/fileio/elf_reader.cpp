#include "lowlevel/fileio/elf_reader.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

static_assert(std::endian::native == std::endian::little, "ELF records are read in host byte order");
static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Shdr) == 40 && sizeof(Elf32_Sym) == 16 &&
              sizeof(Elf32_Phdr) == 32);

namespace {

// A section without file bytes is handed out as zeros up to this size.
constexpr uint32_t kNoBitsMax = 64u << 20;

// The NUL-terminated name at `offset` of a string table, or null when it does
// not end inside the table.
const char* table_name(const std::vector<uint8_t>& table, uint32_t offset) {
  if (offset >= table.size()) return nullptr;
  const char* s = reinterpret_cast<const char*>(table.data()) + offset;
  if (std::memchr(s, '\0', table.size() - offset) == nullptr) return nullptr;
  return s;
}

}  // namespace

ElfReader::~ElfReader() {
  close();
  sections.clear();
  symbols.clear();
}

void ElfReader::close() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
}

int ElfReader::fail() {
  close();
  sections.clear();
  symbols.clear();
  return 0;
}

int ElfReader::readAt(uint64_t offset, void* out, size_t size) {
  if (file == nullptr || offset > fileSize_ || size > fileSize_ - offset) return 0;
  if (size == 0) return 1;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
  return std::fread(out, 1, size, file) == size ? 1 : 0;
}

int ElfReader::loadFile(const char* path) {
  if (path == nullptr) return 0;
  // Only a regular file: a FIFO would keep the open waiting for a writer.
  return load(platform::open_regular_file(path));
}

int ElfReader::load(FILE* stream) {
  close();
  sections.clear();
  symbols.clear();
  header = Elf32_Ehdr{};
  if (stream == nullptr) return 0;
  file = stream;
  if (fseeko(file, 0, SEEK_END) != 0) return fail();
  const off_t end = ftello(file);
  if (end < 0) return fail();
  fileSize_ = static_cast<uint64_t>(end);

  if (!readAt(0, &header, sizeof header)) return fail();
  const unsigned char* id = header.e_ident;
  if (id[EI_MAG0] != ELFMAG0 || id[EI_MAG1] != ELFMAG1 || id[EI_MAG2] != ELFMAG2 || id[EI_MAG3] != ELFMAG3 ||
      id[EI_CLASS] != ELFCLASS32 || id[EI_DATA] != ELFDATA2LSB)
    return fail();

  // A file without section headers (a stripped image) still has its program headers.
  if (header.e_shnum == 0) return 1;
  if (header.e_shentsize < sizeof(Elf32_Shdr) || header.e_shstrndx >= header.e_shnum) return fail();

  std::vector<Elf32_Shdr> shdrs(header.e_shnum);
  for (size_t i = 0; i < shdrs.size(); ++i)
    if (!readAt(uint64_t{header.e_shoff} + uint64_t{i} * header.e_shentsize, &shdrs[i], sizeof(Elf32_Shdr)))
      return fail();
  for (const Elf32_Shdr& s : shdrs)
    if (s.sh_type != SHT_NOBITS && (s.sh_offset > fileSize_ || s.sh_size > fileSize_ - s.sh_offset)) return fail();

  // Without a name table no section can be looked up by name.
  if (header.e_shstrndx == SHN_UNDEF) return 1;
  const Elf32_Shdr& strtab = shdrs[header.e_shstrndx];
  if (strtab.sh_type == SHT_NOBITS) return fail();
  std::vector<uint8_t> names(strtab.sh_size);
  if (!readAt(strtab.sh_offset, names.data(), names.size())) return fail();

  for (const Elf32_Shdr& s : shdrs) {
    const char* name = table_name(names, s.sh_name);
    if (name == nullptr) return fail();
    if (*name != '\0') sections[name] = s;
  }
  return 1;
}

int ElfReader::sectionHeader(const char* name, Elf32_Shdr* out) const {
  if (name == nullptr) return 0;
  const auto it = sections.find(name);
  if (it == sections.end()) return 0;
  if (out != nullptr) *out = it->second;
  return 1;
}

int ElfReader::readSection(const char* name, std::vector<uint8_t>& contents, Elf32_Shdr* out) {
  Elf32_Shdr s{};
  if (!sectionHeader(name, &s)) return 0;
  if (s.sh_type == SHT_NOBITS) {
    if (s.sh_size > kNoBitsMax) return 0;
    contents.assign(s.sh_size, 0);
  } else {
    contents.resize(s.sh_size);
    if (!readAt(s.sh_offset, contents.data(), contents.size())) return 0;
  }
  if (out != nullptr) *out = s;
  return 1;
}

int ElfReader::readSection(const char* name, uint8_t** contents, Elf32_Shdr* out) {
  if (contents == nullptr) return 0;
  std::vector<uint8_t> data;
  Elf32_Shdr s{};
  if (!readSection(name, data, &s)) return 0;
  auto* copy = static_cast<uint8_t*>(std::malloc(data.empty() ? 1 : data.size()));
  if (copy == nullptr) return 0;
  if (!data.empty()) std::memcpy(copy, data.data(), data.size());
  *contents = copy;
  if (out != nullptr) *out = s;
  return 1;
}

int ElfReader::findSymbol(const char* name, Elf32_Sym* out) {
  if (name == nullptr) return 0;
  if (symbols.empty()) {
    std::vector<uint8_t> strtab;
    std::vector<uint8_t> symtab;
    if (!readSection(".strtab", strtab, nullptr) || !readSection(".symtab", symtab, nullptr)) return 0;
    for (size_t off = 0; off + sizeof(Elf32_Sym) <= symtab.size(); off += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      std::memcpy(&sym, symtab.data() + off, sizeof sym);
      const char* symName = table_name(strtab, sym.st_name);
      if (symName != nullptr && *symName != '\0') symbols[symName] = sym;
    }
  }
  const auto it = symbols.find(name);
  if (it == symbols.end()) return 0;
  if (out != nullptr) *out = it->second;
  return 1;
}

int ElfReader::readProgramHeaders(std::vector<Elf32_Phdr>& out) {
  if (header.e_phnum == 0 || header.e_phentsize != sizeof(Elf32_Phdr)) return 0;
  std::vector<Elf32_Phdr> phdrs(header.e_phnum);
  if (!readAt(header.e_phoff, phdrs.data(), phdrs.size() * sizeof(Elf32_Phdr))) return 0;
  out = std::move(phdrs);
  return 1;
}

int ElfReader::readProgramHeaders(Elf32_Phdr** headers, uint16_t* count) {
  if (headers == nullptr || count == nullptr) return 0;
  std::vector<Elf32_Phdr> phdrs;
  if (!readProgramHeaders(phdrs)) return 0;
  auto* copy = static_cast<Elf32_Phdr*>(std::malloc(phdrs.size() * sizeof(Elf32_Phdr)));
  if (copy == nullptr) return 0;
  std::memcpy(copy, phdrs.data(), phdrs.size() * sizeof(Elf32_Phdr));
  *headers = copy;
  *count = static_cast<uint16_t>(phdrs.size());
  return 1;
}
