#include "algo_image.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace flashtest {

const ImageSection* AlgoImage::section(const std::string& name) const {
  for (const ImageSection& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<ImageSymbol> AlgoImage::symbol(const std::string& name) const {
  auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

namespace {

// Copies a record out of the file after checking that it lies inside it.
template <typename T>
bool read_at(const std::vector<uint8_t>& file, uint64_t off, T* out) {
  if (off > file.size() || file.size() - off < sizeof(T)) return false;
  std::memcpy(out, file.data() + off, sizeof(T));
  return true;
}

bool in_file(const std::vector<uint8_t>& file, uint64_t off, uint64_t len) {
  return off <= file.size() && len <= file.size() - off;
}

std::string string_at(const std::vector<uint8_t>& file, const Elf32_Shdr& strtab, uint32_t index) {
  if (index >= strtab.sh_size || !in_file(file, strtab.sh_offset, strtab.sh_size)) return {};
  const char* begin = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + index);
  return std::string(begin, strnlen(begin, strtab.sh_size - index));
}

}  // namespace

std::optional<AlgoImage> load_algo_image(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return std::nullopt;
  }
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};

  Elf32_Ehdr eh;
  if (!read_at(file, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_ARM || eh.e_shentsize != sizeof(Elf32_Shdr)) {
    ADD_FAILURE() << path << " is not a 32-bit little-endian ARM ELF file";
    return std::nullopt;
  }
  std::vector<Elf32_Shdr> headers(eh.e_shnum);
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    if (!read_at(file, uint64_t(eh.e_shoff) + i * sizeof(Elf32_Shdr), &headers[i])) {
      ADD_FAILURE() << path << ": section header " << i << " outside the file";
      return std::nullopt;
    }
  }
  if (eh.e_shstrndx >= headers.size()) {
    ADD_FAILURE() << path << ": no section-name table";
    return std::nullopt;
  }

  AlgoImage image;
  for (const Elf32_Shdr& sh : headers) {
    ImageSection s;
    s.name = string_at(file, headers[eh.e_shstrndx], sh.sh_name);
    s.type = sh.sh_type;
    s.flags = sh.sh_flags;
    s.addr = sh.sh_addr;
    s.size = sh.sh_size;
    if (sh.sh_type != SHT_NOBITS && sh.sh_type != SHT_NULL) {
      if (!in_file(file, sh.sh_offset, sh.sh_size)) {
        ADD_FAILURE() << path << ": section " << s.name << " outside the file";
        return std::nullopt;
      }
      s.bytes.assign(file.begin() + sh.sh_offset, file.begin() + sh.sh_offset + sh.sh_size);
    }
    image.sections.push_back(std::move(s));
  }

  for (const Elf32_Shdr& sh : headers) {
    if (sh.sh_type != SHT_SYMTAB) continue;
    if (sh.sh_link >= headers.size()) continue;
    const Elf32_Shdr& strtab = headers[sh.sh_link];
    for (uint64_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      if (!read_at(file, uint64_t(sh.sh_offset) + off, &sym)) break;
      const std::string name = string_at(file, strtab, sym.st_name);
      if (name.empty()) continue;
      if (ELF32_ST_BIND(sym.st_info) == STB_LOCAL) {
        if (ELF32_ST_TYPE(sym.st_info) == STT_FUNC) image.local_functions.push_back(name);
        continue;
      }
      image.symbols[name] = {sym.st_value, sym.st_size, uint8_t(ELF32_ST_TYPE(sym.st_info)),
                             sym.st_shndx};
    }
  }
  return image;
}

std::string lm3s_image_path() { return std::string(TARVEX_BIN_DIR) + "/lm3s_96k_algo.elf"; }

}  // namespace flashtest
