// Layer fileio/: readers of the outside files that are not XML: ELF images
// (this file) and INI settings files (ini_file.h).
//
// Reader of 32-bit little-endian ELF files: the file header, sections and
// symbols by name, and the program headers.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class ElfReader {
 public:
  ElfReader() = default;
  virtual ~ElfReader();
  ElfReader(const ElfReader&) = delete;
  ElfReader& operator=(const ElfReader&) = delete;

  // Read the header, the section headers and their names from `stream`
  // (opened "rb"). 1 on success, and the reader owns the stream; 0 when the
  // file is no 32-bit little-endian ELF file or its tables do not fit inside
  // it, and the stream is closed.
  int load(FILE* stream);

  // Open `path` ("rb") and load it; 0 for a path that names no regular file.
  int loadFile(const char* path);

  // Contents and header of the section `name` (the last one of that name).
  // A section without file bytes (.bss) reads as zeros. The malloc'd copy is
  // the caller's to free.
  int readSection(const char* name, uint8_t** contents, Elf32_Shdr* header);
  int readSection(const char* name, std::vector<uint8_t>& contents, Elf32_Shdr* header);

  // Header of the section `name` without reading its contents.
  int sectionHeader(const char* name, Elf32_Shdr* header) const;

  // The symbol `name` from ".symtab" and ".strtab" (found by name).
  int findSymbol(const char* name, Elf32_Sym* symbol);

  // The program headers (e_phnum of them; 0 when there are none). The
  // malloc'd array is the caller's to free.
  int readProgramHeaders(Elf32_Phdr** headers, uint16_t* count);
  int readProgramHeaders(std::vector<Elf32_Phdr>& headers);

  // Close the stream now (the destructor does it otherwise).
  void close();

  Elf32_Ehdr header{};
  std::map<std::string, Elf32_Shdr> sections;
  std::map<std::string, Elf32_Sym> symbols;
  FILE* file = nullptr;

 private:
  // Read `size` bytes at `offset`; 0 when they do not lie inside the file.
  int readAt(uint64_t offset, void* out, size_t size);
  int fail();

  uint64_t fileSize_ = 0;
};
