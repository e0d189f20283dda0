// The memory cache of the generic debug access against a model: random
// sequences of cached reads, writes and halts over a target held in the test
// process must always return what the target holds, and the node list must
// keep covering the address space with every block it has loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lowlevel/uplevel/uplevel_cmx.h"
#include "lowlevel/uplevel/uplevel_cmx_state.h"

namespace {

// --- The target: memory blocks of every kind, adjacent ones and gaps -------

constexpr uint32_t RX = MEM_EXECUTE | MEM_READ, RWX = MEM_EXECUTE | MEM_READ | MEM_WRITE, RW = MEM_READ | MEM_WRITE;

mem_block g_flash[] = {{"IROM1", 0x00000000, 0x2000, RX}, {"IROM2", 0x00002000, 0x0800, RX}};
mem_block g_ram[] = {{"IRAM1", 0x20000000, 0x1000, RWX},
                     {"IRAM2", 0x20001000, 0x0400, RW},
                     {"ITOP", 0xFFFFF800, 0x0800, RWX}};  // up to the end of the address space
mem_block g_map[] = {{"PERIPH", 0x40000000, 0x0200, RW}, {nullptr, 0, 0, 0}};

struct region {
  const mem_block* block;
  std::vector<uint8_t> bytes;
};

struct fake_target {
  std::vector<region> regions;
  long long blockReads = 0;
  std::set<uint32_t> blockStarts;  // of readBlock calls since the last look

  region* find(uint32_t a) {
    for (region& r : regions)
      if (a - r.block->addr < r.block->size) return &r;
    return nullptr;
  }
  uint8_t get(uint32_t a) {
    region* r = find(a);
    return r != nullptr ? r->bytes[a - r->block->addr] : 0;  // unmapped space reads as zero
  }
  void put(uint32_t a, uint8_t v) {
    region* r = find(a);
    if (r != nullptr && (r->block->flags & MEM_WRITE)) r->bytes[a - r->block->addr] = v;
  }
};

fake_target g_target;

uint32_t fake_read(uint32_t a, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint32_t(g_target.get(a + i)) << (8 * i);
  return v;
}
void fake_write(uint32_t a, uint32_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) g_target.put(a + i, uint8_t(v >> (8 * i)));
}

const debug_lowlevel kFakeLowlevel = [] {
  debug_lowlevel ll{};
  ll.name = "cache model";
  ll.clearSticky = [] { return 1u; };
  ll.writeMem8 = [](uint32_t a, uint32_t v) { fake_write(a, v, 1); };
  ll.writeMem16 = [](uint32_t a, uint32_t v) { fake_write(a, v, 2); };
  ll.writeMem32 = [](uint32_t a, uint32_t v) { fake_write(a, v, 4); };
  ll.readMem8 = [](uint32_t a) { return fake_read(a, 1); };
  ll.readMem16 = [](uint32_t a) { return fake_read(a, 2); };
  ll.readMem32 = [](uint32_t a) { return fake_read(a, 4); };
  ll.getBlockSize = [] { return 1024u; };
  ll.writeBlock = [](uint32_t a, const uint8_t* d, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) g_target.put(a + i, d[i]);
  };
  ll.readBlock = [](uint32_t a, uint32_t* words, uint32_t n) {
    ++g_target.blockReads;
    g_target.blockStarts.insert(a);
    for (uint32_t i = 0; i < n / 4; ++i) words[i] = fake_read(a + 4 * i, 4);
  };
  ll.readCoreRegs = [](uint32_t* block) { std::memset(block, 0, LL_REG_BLOCK_WORDS * 4); };
  ll.halt = [] {};
  ll.maskSwBreakpoints = [](uint32_t, uint32_t, uint8_t*) {};
  return ll;
}();

// --- What the cache must give ----------------------------------------------

uint32_t attr(uint32_t a) { return uplevel_cmx_memAttr(a); }

std::string hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// A cached read: zeros unless its start is readable; in the memory map the
// readable part only; elsewhere each 128-byte block as the target holds it
// when its start is readable, else zeros.
std::vector<uint8_t> expected_read(uint32_t addr, uint32_t len) {
  std::vector<uint8_t> out(len, 0);
  const uint64_t room = uint64_t(0xFFFFFFFFu) - addr + 1;
  const uint32_t n = uint32_t(std::min<uint64_t>(len, room));
  const uint32_t f = attr(addr);
  if (!(f & MEM_READ)) return out;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = addr + i;
    if (f & MEM_MAPPED) {
      if (!(attr(a) & MEM_READ)) break;
      out[i] = g_target.get(a);
    } else {
      out[i] = (attr(a & ~(CMX_BLOCK_SIZE - 1)) & MEM_READ) ? g_target.get(a) : 0;
    }
  }
  return out;
}

// The node list: ordered, ending at 0xFFFFFFFF, every node ending just below
// a block boundary, every block node exactly one block after its predecessor,
// and every cached block holding what the target holds.
::testing::AssertionResult list_is_sound() {
  if (g_cmx.cache.empty() || g_cmx.cache.rbegin()->first != 0xFFFFFFFFu)
    return ::testing::AssertionFailure() << "no end node";
  uint64_t next = 0;  // first address the next node stands for
  for (const auto& [last, block] : g_cmx.cache) {
    if ((uint64_t(last) + 1) % CMX_BLOCK_SIZE != 0)
      return ::testing::AssertionFailure() << "node " << hex(last) << " ends inside a block";
    if (block) {
      const uint32_t start = last - (CMX_BLOCK_SIZE - 1);
      if (start != next)
        return ::testing::AssertionFailure() << "block node " << hex(last) << " stands for " << hex(start)
                                             << " on, but the node before it ends at " << hex(next - 1)
                                             << ": the addresses between belong to no node";
      const bool readable = attr(start) & MEM_READ;
      for (uint32_t i = 0; i < CMX_BLOCK_SIZE; ++i)
        if ((*block)[i] != (readable ? g_target.get(start + i) : 0))
          return ::testing::AssertionFailure() << "block " << hex(start) << " differs at +" << hex(i);
    }
    next = uint64_t(last) + 1;
  }
  return ::testing::AssertionSuccess();
}

std::set<uint32_t> cached_blocks() {
  std::set<uint32_t> s;
  for (const auto& [last, block] : g_cmx.cache)
    if (block) s.insert(last - (CMX_BLOCK_SIZE - 1));
  return s;
}

// --- Random sequences ------------------------------------------------------

class CacheModel : public ::testing::Test {
 protected:
  void SetUp() override {
    uplevel_cmx_reset();
    device_ = device_info{};
    device_.name = "MODEL";
    device_.flashCount = 2;
    device_.flashBlocks = g_flash;
    device_.ramCount = 3;
    device_.ramBlocks = g_ram;
    device_.memMapCount = 1;
    device_.memMapBlocks = g_map;
    setting_ = adapter_setting{};
    g_cmx.device = &device_;
    g_cmx.setting = &setting_;
    g_cmx.lowlevel = &kFakeLowlevel;
    g_cmx.state = UPLEVEL_HALTED;
    uplevel_cmx_refresh();
  }
  void TearDown() override { uplevel_cmx_reset(); }

  // A fresh target with noise in every block.
  void fill_target(std::mt19937& rng) {
    g_target = fake_target{};
    for (const mem_block* b : {&g_flash[0], &g_flash[1], &g_ram[0], &g_ram[1], &g_ram[2], &g_map[0]}) {
      region r{b, std::vector<uint8_t>(b->size)};
      for (uint8_t& v : r.bytes) v = uint8_t(rng());
      g_target.regions.push_back(std::move(r));
    }
  }

  device_info device_{};
  adapter_setting setting_{};
};

// Where a sequence starts: inside, at and around the ends of every block,
// across the gaps between them, and at the top of the address space.
constexpr uint32_t kAnchors[] = {0x00000000, 0x00000100, 0x00001F80, 0x00002000, 0x000027C0, 0x00002800,
                                 0x20000000, 0x20000F00, 0x20001000, 0x200013C0, 0x20001400, 0x1FFFFF80,
                                 0x40000000, 0x400001F0, 0xFFFFF800, 0xFFFFFF80, 0xFFFFFFF0, 0x60000000};

TEST_F(CacheModel, RandomReadsWritesAndHaltsAlwaysGiveWhatTheTargetHolds) {
  std::mt19937 rng(20261217);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  constexpr int kSequences = 3000, kSteps = 24;
  for (int seq = 0; seq < kSequences; ++seq) {
    SCOPED_TRACE(seq);
    uplevel_cmx_reset();
    SetUp();
    fill_target(rng);
    setting_.ifCacheRom = pick(4) == 0;
    // A sequence walks from an anchor up, down, or back and forth, with reads
    // of one byte up to several blocks.
    uint32_t addr = kAnchors[pick(std::size(kAnchors))] + pick(0x100) - 0x80;
    const int direction = int(pick(3)) - 1;  // -1 down, 0 anywhere near, 1 up
    std::set<uint32_t> cached = cached_blocks();
    for (int step = 0; step < kSteps; ++step) {
      const uint32_t len = pick(4) == 0 ? 1 + pick(3 * CMX_BLOCK_SIZE) : 1 + pick(16);
      const uint32_t op = pick(10);
      if (op < 6) {
        SCOPED_TRACE("read " + hex(addr) + " +" + hex(len));
        std::vector<uint8_t> got(len, 0xA5);
        uplevel_cmx.readMem(addr, got.data(), len);
        ASSERT_EQ(got, expected_read(addr, len));
        ASSERT_TRUE(list_is_sound());
        const std::set<uint32_t> now = cached_blocks();
        ASSERT_TRUE(std::includes(now.begin(), now.end(), cached.begin(), cached.end()))
            << "a read lost cached blocks";
        cached = now;
        // The same read again is served from the cache.
        const long long before = g_target.blockReads;
        uplevel_cmx.readMem(addr, got.data(), len);
        ASSERT_EQ(got, expected_read(addr, len));
        if (!(attr(addr) & MEM_MAPPED)) {
          ASSERT_EQ(g_target.blockReads, before) << "cached blocks were read again";
        }
      } else if (op < 9) {
        SCOPED_TRACE("write " + hex(addr) + " +" + hex(len));
        std::vector<uint8_t> data(len);
        for (uint8_t& d : data) d = uint8_t(rng());
        uplevel_cmx.writeMem(addr, data.data(), len);
        ASSERT_TRUE(list_is_sound());
        ASSERT_EQ(cached_blocks(), cached) << "a write changed which blocks are cached";
      } else {
        // The core ran and changed RAM; the halt drops what may be stale.
        for (region& r : g_target.regions)
          if (r.block->flags & MEM_WRITE)
            for (int k = 0; k < 8; ++k) r.bytes[pick(uint32_t(r.bytes.size()))] = uint8_t(rng());
        uplevel_cmx.halt();
        ASSERT_TRUE(list_is_sound());
        std::set<uint32_t> kept;
        for (uint32_t s : cached) {
          const uint32_t f = attr(s);
          const bool rom = (f & RX) == RX && !(f & (MEM_WRITE | MEM_MAPPED));
          if (rom && !setting_.ifCacheRom) kept.insert(s);
        }
        ASSERT_EQ(cached_blocks(), kept);
        cached = kept;
      }
      ASSERT_TRUE(std::all_of(g_target.blockStarts.begin(), g_target.blockStarts.end(),
                              [](uint32_t s) { return s % CMX_BLOCK_SIZE == 0; }));
      g_target.blockStarts.clear();
      // Next address: scroll by about a block, or jump near.
      const uint32_t stride = pick(2) ? CMX_BLOCK_SIZE : 1 + pick(2 * CMX_BLOCK_SIZE);
      if (direction > 0) addr += stride;
      else if (direction < 0) addr -= stride;
      else addr += pick(2 * CMX_BLOCK_SIZE) - CMX_BLOCK_SIZE;
    }
  }
}

// Scrolling down through a gap: a block loaded at the top of a gap leaves
// the rest of it a gap, so a read below loads its own block.
TEST_F(CacheModel, ReadingDownwardsKeepsTheGapBelow) {
  std::mt19937 rng(7);
  fill_target(rng);
  for (uint32_t lastLen : {4u, 0x100u}) {
    SCOPED_TRACE(lastLen);
    uplevel_cmx_dropCache(1);
    const struct {
      uint32_t addr, len;
    } reads[] = {{0x200, 4}, {0x180, 4}, {0x100, lastLen}};
    for (const auto& r : reads) {
      std::vector<uint8_t> got(r.len, 0xA5);
      const long long before = g_target.blockReads;
      uplevel_cmx.readMem(r.addr, got.data(), r.len);
      EXPECT_EQ(got, expected_read(r.addr, r.len)) << hex(r.addr);
      EXPECT_GT(g_target.blockReads, before) << hex(r.addr);
      ASSERT_TRUE(list_is_sound());
    }
  }
}

}  // namespace
