// Image files as the flash operations place them: a binary held whole, and an
// ELF file's load segments gathered per flash device into whole-sector spans.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "flash/source/framework/FlashAlgorithm.h"

// A binary image: the file's bytes, padded with 0xFF to a multiple of 4.
enum bin_image_status { BIN_OK, BIN_OPEN_FAILED, BIN_READ_FAILED, BIN_TOO_LARGE };

// Reads `path` into `out` unless its padded length exceeds `limit`, which is
// checked before anything is allocated. A path that names no regular file (a
// FIFO, a device, a folder) cannot be read as an image: BIN_READ_FAILED.
bin_image_status bin_image_read(const char* path, uint64_t limit, std::vector<uint8_t>& out);

// The load segments (PT_LOAD) of an ELF image, with their file bytes. Every
// segment keeps its file bytes within its memory size and inside the file.
struct elf_segment {
  uint32_t paddr;
  uint32_t memsz;
  uint32_t filesz;
  uint32_t offset;
};

// 1 when the segments are sound; 0 for a segment whose file bytes exceed its
// memory size or lie past the end of the file.
int elf_image_segments(FILE* file, const std::vector<Elf32_Phdr>& headers, std::vector<elf_segment>& out);

// A flash device's address range [base, end).
struct flash_range {
  uint64_t base;
  uint64_t end;
};

// 1 unless a segment's memory lies partly in flash and partly outside it: its
// bytes, file bytes and the 0xFF beyond them alike, could not all be written.
// Flash devices that adjoin count as one range; a segment wholly outside every
// device (RAM, say) is not for the flash and fits.
int elf_image_fits_flash(const std::vector<elf_segment>& segments, std::vector<flash_range> devices);

// 1 when some segment's memory lies, at least in part, in one of the devices:
// the image then places bytes in the flash.
int elf_image_in_flash(const std::vector<elf_segment>& segments, const std::vector<flash_range>& devices);

// A run of whole, consecutive sectors of one flash device that the image
// touches. Bytes the image does not give hold `initialVal`; `fromImage` marks
// the ones it does (memory beyond a segment's file bytes reads 0xFF).
struct flash_span {
  uint32_t firstSector;
  uint32_t addr;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> fromImage;
};

// The spans of `dev` that the segments touch, in address order; none when the
// image has nothing in this flash. 0 when a segment's bytes cannot be read.
int elf_image_spans(FILE* file, const std::vector<elf_segment>& segments, const FlashDevice& dev,
                    std::vector<flash_span>& spans);

// Pointer to the last '.' of name; null for an empty name, a name without '.', or
// one whose only '.' is its first character.
const char* file_extension(const char* name);
