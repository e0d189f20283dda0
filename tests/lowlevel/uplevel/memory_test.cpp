// Registers and memory through the caches, checked against the target.
#include <cstring>
#include <vector>

#include "lowlevel/errors.h"
#include "uplevel_fixture.h"

namespace uplevel_test {
namespace {

class Memory : public UplevelTest {};

TEST_P(Memory, RegistersFollowTheCoreAndTheIndexRules) {
  connect_default();
  run_to_main();
  uint32_t block[UPLEVEL_REG_WORDS] = {};
  up_->readRegBlock(block);
  EXPECT_EQ(block[15], sym_.main);
  for (uint32_t i = 0; i <= 18; ++i) EXPECT_EQ(up_->readReg(i), block[i]) << i;
  EXPECT_EQ(up_->readReg(20), block[19]);
  EXPECT_EQ(up_->readReg(19), 0u);
  EXPECT_EQ(up_->readReg(21), 0u);
  EXPECT_EQ(up_->readReg(276), block[19]);  // the index is taken as a byte

  up_->writeReg(0, 0x12345678);
  EXPECT_EQ(up_->readReg(0), 0x12345678u);
  EXPECT_EQ(up_->getLowlevel()->readCoreReg(0), 0x12345678u);
  block[1] = 0xCAFEF00D;
  block[0] = 0x12345678;
  up_->writeRegBlock(block);
  EXPECT_EQ(up_->readReg(1), 0xCAFEF00Du);
  EXPECT_EQ(up_->getLowlevel()->readCoreReg(1), 0xCAFEF00Du);

  up_->run();
  EXPECT_EQ(up_->readReg(15), 0u);  // no registers of a running core
  up_->halt();
  EXPECT_NE(up_->readReg(15), 0u);
  EXPECT_EQ(last_error, 0);
}

TEST_P(Memory, FlashIsReadOnceAndRamAgainAfterEveryHalt) {
  connect_default();
  run_to_main();
  EXPECT_EQ(read_mem(0, uint32_t(image_.size())), image_);
  long long t = transfers();
  EXPECT_EQ(read_mem(0, uint32_t(image_.size())), image_);
  const std::vector<uint8_t> straddling(image_.begin() + 0x7E, image_.begin() + 0x82);
  EXPECT_EQ(read_mem(0x7E, 4), straddling);
  EXPECT_EQ(transfers(), t) << "cached flash was read again";

  const uint32_t counter = read_word(sym_.counter);
  t = transfers();
  EXPECT_EQ(read_word(sym_.counter), counter);
  EXPECT_EQ(transfers(), t) << "cached RAM was read again";

  // After a run and halt, flash stays cached and RAM shows what the core did.
  up_->run();
  for (int i = 0; i < 20; ++i) up_->pollState();
  up_->halt();
  t = transfers();
  EXPECT_EQ(read_mem(0, 0x100), std::vector<uint8_t>(image_.begin(), image_.begin() + 0x100));
  EXPECT_EQ(transfers(), t);
  EXPECT_GT(read_word(sym_.counter), counter) << "the running core's change is not seen";
  EXPECT_GT(transfers(), t);

  // With ROM caching off every halt drops flash too.
  setting_.ifCacheRom = 1;
  up_->halt();
  t = transfers();
  EXPECT_EQ(read_mem(0, 0x100), std::vector<uint8_t>(image_.begin(), image_.begin() + 0x100));
  EXPECT_GT(transfers(), t);
  EXPECT_EQ(last_error, 0);
}

// A view scrolling downwards: each read below the blocks already cached
// loads its own block from the adapter and returns what the target holds.
TEST_P(Memory, ReadingDownwardsLoadsEachBlockFromTheTarget) {
  connect_default();
  for (uint32_t lastLen : {4u, 0x100u}) {
    SCOPED_TRACE(lastLen);
    setting_.ifCacheRom = 1;
    up_->halt();  // an empty cache
    const struct {
      uint32_t addr, len;
    } reads[] = {{0x200, 4}, {0x180, 4}, {0x100, lastLen}};
    for (const auto& r : reads) {
      SCOPED_TRACE(r.addr);
      const long long t = transfers();
      const std::vector<uint8_t> got = read_mem(r.addr, r.len);
      EXPECT_GT(transfers(), t) << "nothing was read from the adapter";
      EXPECT_EQ(got, read_raw(r.addr, r.len));
    }
  }
  EXPECT_EQ(last_error, 0);
}

TEST_P(Memory, WritesReachTheTargetAndTheCache) {
  connect_default();
  const uint32_t ram = 0x20003000;
  EXPECT_EQ(read_word(ram + 4), read_raw_word(ram + 4));  // caches the block
  write_word(ram + 4, 0x11223344);
  EXPECT_EQ(read_raw_word(ram + 4), 0x11223344u);
  const long long t = transfers();
  EXPECT_EQ(read_word(ram + 4), 0x11223344u);
  EXPECT_EQ(transfers(), t);

  // Flash is not writable: nothing is sent, nothing changes.
  const uint32_t before = read_raw_word(0x100);
  const long long t2 = transfers();
  write_word(0x100, ~before);
  EXPECT_EQ(transfers(), t2);
  EXPECT_EQ(read_raw_word(0x100), before);
  EXPECT_EQ(read_word(0x100), before);
  EXPECT_EQ(last_error, 0);
}

TEST_P(Memory, ReadsOutsideReadableMemoryGiveZerosAndNeverRunAway) {
  connect_default();
  const long long t = transfers();
  std::vector<uint8_t> b(8, 0xA5);
  up_->readMem(0x20000000, b.data(), 0);  // nothing to read: nothing read
  EXPECT_EQ(b, std::vector<uint8_t>(8, 0xA5));
  EXPECT_EQ(read_mem(0x60000000, 8), std::vector<uint8_t>(8, 0));  // in no block
  EXPECT_EQ(read_mem(0xFFFFFFF8, 16), std::vector<uint8_t>(16, 0));  // past the top
  EXPECT_EQ(transfers(), t);

  // System space is read uncached, and only up to its end.
  const uint32_t cpuid = std::string(GetParam().core) == "m3" ? 0x411FC231 : 0x410CC200;
  EXPECT_EQ(read_word(0xE000ED00), cpuid);
  const long long t2 = transfers();
  EXPECT_EQ(read_word(0xE000ED00), cpuid);
  EXPECT_GT(transfers(), t2);
  const std::vector<uint8_t> tail = read_mem(0xE00FFFF8, 13);
  const std::vector<uint8_t> raw = read_raw(0xE00FFFF8, 8);
  EXPECT_EQ(std::vector<uint8_t>(tail.begin(), tail.begin() + 8), raw);
  EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 8, tail.end()), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(last_error, 0);
}

TEST_P(Memory, RawTransfersOfAnyAlignmentAndLength) {
  connect_default();
  const uint32_t base = 0x20002000;
  std::vector<uint8_t> zeros(3100, 0);
  up_->writeMemRaw(base, zeros.data(), uint32_t(zeros.size()));
  struct span {
    uint32_t offset, length;
  };
  // Heads and tails of every kind, and a transfer across several 1 KB blocks.
  const span spans[] = {{1, 7}, {2, 1}, {3, 2}, {6, 3}, {0x101, 2999}, {0x7FE, 4}};
  uint8_t seed = 1;
  for (const span& s : spans) {
    SCOPED_TRACE(s.offset);
    std::vector<uint8_t> data(s.length);
    for (uint8_t& d : data) d = seed++;
    up_->writeMemRaw(base + s.offset, data.data(), s.length);
    EXPECT_EQ(read_raw(base + s.offset, s.length), data);
    // Neighbours are untouched.
    EXPECT_EQ(read_raw(base + s.offset - 1, 1)[0], 0);
    EXPECT_EQ(read_raw(base + s.offset + s.length, 1)[0], 0);
    EXPECT_EQ(read_mem(base + s.offset, s.length), data);
    up_->writeMemRaw(base + s.offset, zeros.data(), s.length);
    up_->halt();  // drops the RAM blocks read above
  }
  EXPECT_EQ(last_error, 0);
}

INSTANTIATE_TEST_SUITE_P(Cores, Memory, ::testing::ValuesIn(kCores));

}  // namespace
}  // namespace uplevel_test
