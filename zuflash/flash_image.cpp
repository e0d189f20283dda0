#include "zuflash/flash_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "lowlevel/flashdrv/driver_info_sectors.h"
#include "platform/files.h"

namespace {

struct file_closer {
  FILE* f;
  ~file_closer() {
    if (f != nullptr) std::fclose(f);
  }
};

uint64_t file_size(FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool read_at(FILE* f, uint64_t offset, uint8_t* out, size_t n) {
  if (n == 0) return true;
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, n, f) == n;
}

}  // namespace

bin_image_status bin_image_read(const char* path, uint64_t limit, std::vector<uint8_t>& out) {
  platform::regular_file_status status;
  file_closer file{platform::open_regular_file(path, &status)};
  if (status == platform::REGULAR_FILE_NOT_REGULAR) return BIN_READ_FAILED;
  if (file.f == nullptr) return BIN_OPEN_FAILED;
  const uint64_t length = file_size(file.f);
  const uint64_t padded = (length + 3) & ~uint64_t{3};
  if (padded > limit) return BIN_TOO_LARGE;
  out.assign(padded, 0xFF);
  if (!read_at(file.f, 0, out.data(), length)) return BIN_READ_FAILED;
  return BIN_OK;
}

int elf_image_segments(FILE* file, const std::vector<Elf32_Phdr>& headers, std::vector<elf_segment>& out) {
  out.clear();
  const uint64_t size = file != nullptr ? file_size(file) : 0;
  for (const Elf32_Phdr& h : headers) {
    if (h.p_type != PT_LOAD) continue;
    if (h.p_filesz > h.p_memsz || uint64_t{h.p_offset} + h.p_filesz > size) return 0;
    out.push_back({h.p_paddr, h.p_memsz, h.p_filesz, h.p_offset});
  }
  return 1;
}

int elf_image_fits_flash(const std::vector<elf_segment>& segments, std::vector<flash_range> devices) {
  // The devices as disjoint ranges, adjoining ones joined.
  std::sort(devices.begin(), devices.end(), [](const flash_range& a, const flash_range& b) { return a.base < b.base; });
  std::vector<flash_range> flash;
  for (const flash_range& d : devices) {
    if (d.end <= d.base) continue;
    if (!flash.empty() && d.base <= flash.back().end) flash.back().end = std::max(flash.back().end, d.end);
    else flash.push_back(d);
  }
  for (const elf_segment& s : segments) {
    // The memory, not only the file bytes: what lies beyond them is written
    // too (as 0xFF), and a segment that runs past the flash cannot be.
    const uint64_t lo = s.paddr, hi = lo + s.memsz;
    if (hi == lo) continue;
    for (const flash_range& r : flash) {
      const bool touches = lo < r.end && hi > r.base;
      if (touches && (lo < r.base || hi > r.end)) return 0;
    }
  }
  return 1;
}

int elf_image_in_flash(const std::vector<elf_segment>& segments, const std::vector<flash_range>& devices) {
  for (const elf_segment& s : segments) {
    const uint64_t lo = s.paddr, hi = lo + s.memsz;
    for (const flash_range& r : devices)
      if (lo < hi && lo < r.end && hi > r.base) return 1;
  }
  return 0;
}

int elf_image_spans(FILE* file, const std::vector<elf_segment>& segments, const FlashDevice& dev,
                    std::vector<flash_span>& spans) {
  spans.clear();
  const uint64_t flashBase = dev.baseAddr, flashEnd = flashBase + dev.totalSize;
  auto overlaps = [&](uint64_t lo, uint64_t hi) {
    for (const elf_segment& s : segments) {
      const uint64_t a = std::max<uint64_t>(s.paddr, flashBase);
      const uint64_t b = std::min<uint64_t>(uint64_t{s.paddr} + s.memsz, flashEnd);
      if (a < b && a < hi && b > lo) return true;
    }
    return false;
  };

  // Runs of consecutive sectors that hold any byte of the image. Only the
  // sectors under each segment are looked at: a driver may describe millions
  // of tiny sectors, of which an image touches few.
  const uint32_t count = driver_info_sectorCount(&dev, nullptr);
  // The last sector that starts at or below `addr` (0 when none does).
  auto sector_at = [&](uint64_t addr) {
    uint32_t lo = 0, hi = count;
    while (hi - lo > 1) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (driver_info_sectorAddress(&dev, mid) <= addr) lo = mid; else hi = mid;
    }
    return lo;
  };
  std::vector<std::pair<uint64_t, uint64_t>> parts;  // the segments' bytes in the flash
  for (const elf_segment& s : segments) {
    const uint64_t a = std::max<uint64_t>(s.paddr, flashBase);
    const uint64_t b = std::min<uint64_t>(uint64_t{s.paddr} + s.memsz, flashEnd);
    if (a < b) parts.emplace_back(a, b);
  }
  std::sort(parts.begin(), parts.end());
  flash_span* open = nullptr;
  uint64_t openEnd = 0;
  uint32_t next = 0;  // sectors below it are done
  for (const auto& [partLo, partHi] : parts) {
    for (uint32_t i = std::max(next, sector_at(partLo)); i < count; ++i) {
      const uint64_t lo = driver_info_sectorAddress(&dev, i);
      if (lo >= partHi) break;
      const uint64_t hi = lo + driver_info_sectorSize(&dev, i);
      next = i + 1;
      if (!overlaps(lo, hi)) continue;
      if (open == nullptr || openEnd != lo) {
        spans.push_back({i, static_cast<uint32_t>(lo), {}, {}});
        open = &spans.back();
      }
      openEnd = hi;
      open->bytes.resize(hi - open->addr, dev.initialVal);
      open->fromImage.resize(hi - open->addr, 0);
    }
  }

  // Each segment's part in each span: memory 0xFF, then its file bytes.
  for (flash_span& span : spans) {
    const uint64_t lo = span.addr, hi = lo + span.bytes.size();
    for (const elf_segment& s : segments) {
      const uint64_t memLo = std::max<uint64_t>(s.paddr, lo);
      const uint64_t memHi = std::min<uint64_t>(uint64_t{s.paddr} + s.memsz, hi);
      if (memLo >= memHi) continue;
      std::fill(span.bytes.begin() + (memLo - lo), span.bytes.begin() + (memHi - lo), 0xFF);
      std::fill(span.fromImage.begin() + (memLo - lo), span.fromImage.begin() + (memHi - lo), 1);
      const uint64_t fileHi = std::min<uint64_t>(uint64_t{s.paddr} + s.filesz, memHi);
      if (memLo < fileHi &&
          !read_at(file, uint64_t{s.offset} + (memLo - s.paddr), span.bytes.data() + (memLo - lo), fileHi - memLo))
        return 0;
    }
  }
  return 1;
}

const char* file_extension(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr || dot == name) return nullptr;
  return dot;
}
