#include "lowlevel/devdb/mem_attr.h"

#include <algorithm>

uint32_t mem_attr(const device_info* dev, uint32_t addr, uint64_t* end) {
  *end = uint64_t(addr) + 1;
  if (dev == nullptr) return 0;
  struct group {
    const mem_block* blocks;
    int32_t count;
    uint32_t extra;
  };
  const group groups[] = {{dev->flashBlocks, dev->flashCount, 0},
                          {dev->ramBlocks, dev->ramCount, 0},
                          {dev->memMapBlocks, dev->memMapCount, MEM_MAPPED}};
  for (const group& g : groups) {
    for (int32_t i = 0; g.blocks != nullptr && i < g.count; ++i) {
      const mem_block& m = g.blocks[i];
      if (addr - m.addr < m.size) {
        *end = uint64_t(m.addr) + m.size;
        return m.flags | g.extra;
      }
    }
  }
  return 0;
}

uint32_t mem_attr(const device_info* dev, uint32_t addr) {
  uint64_t end;
  return mem_attr(dev, addr, &end);
}

uint32_t mem_readablePrefix(const device_info* dev, uint32_t addr, uint32_t len) {
  uint64_t pos = addr;
  const uint64_t stop = uint64_t(addr) + len;
  while (pos < stop && pos <= 0xFFFFFFFFu) {
    uint64_t end;
    if (!(mem_attr(dev, uint32_t(pos), &end) & MEM_READ)) break;
    pos = end;
  }
  return uint32_t(std::min(pos, stop) - addr);
}

uint32_t mem_clampLen(uint32_t addr, uint32_t len) {
  const uint64_t room = uint64_t(0xFFFFFFFFu) - addr + 1;
  return len < room ? len : uint32_t(room);
}

bool mem_isCodeRom(uint32_t flags) {
  return (flags & (MEM_EXECUTE | MEM_READ)) == (MEM_EXECUTE | MEM_READ) && !(flags & (MEM_WRITE | MEM_MAPPED));
}
