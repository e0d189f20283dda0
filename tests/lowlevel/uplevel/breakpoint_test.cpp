// Breakpoints and watchpoints that really stop the test program, and never
// show in memory reads.
#include <vector>

#include "lowlevel/errors.h"
#include "uplevel_fixture.h"

namespace uplevel_test {
namespace {

// FPB comparators lie 4 bytes apart, and bit 0 of each enables it.
constexpr uint32_t FP_COMP0 = 0xE0002008;
// Each DWT comparator takes 16 bytes: the address at +0, the mask at +4 and the function at +8.
// Comparator n therefore starts at DWT_COMP0 + 16 * n.
constexpr uint32_t DWT_COMP0 = 0xE0001020, DEMCR = 0xE000EDFC;

class Breakpoints : public UplevelTest {};

TEST_P(Breakpoints, HardwareBreakpointInFlashStopsTheCoreEveryRound) {
  connect_default();
  run_to_main();
  ASSERT_EQ(up_->setBreakpoint(sym_.flashFunc), 1);
  EXPECT_EQ(up_->queryBreakpoint(sym_.flashFunc), BP_INSERTED);
  // A flash breakpoint sits in a comparator, so the target's halfword must still equal the image,
  // put together low byte first.
  EXPECT_EQ(read_raw_half(sym_.flashFunc), uint16_t(image_[sym_.flashFunc] | image_[sym_.flashFunc + 1] << 8));
  up_->runUntilHalted();
  EXPECT_EQ(up_->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(up_->getStopReason(), STOP_BREAK);
  EXPECT_EQ(up_->readReg(15), sym_.flashFunc);
  const uint32_t counter = read_word(sym_.counter);
  // Running again steps over the breakpoint under the PC and stops a round later.
  up_->runUntilHalted();
  EXPECT_EQ(up_->readReg(15), sym_.flashFunc);
  // The exact difference matters: a core that stopped again at once, without leaving the
  // breakpoint, would show 0 here.
  EXPECT_EQ(read_word(sym_.counter), counter + 3);
  EXPECT_EQ(up_->queryBreakpoint(sym_.flashFunc), BP_INSERTED);
  EXPECT_EQ(last_error, 0);
}

TEST_P(Breakpoints, SoftwareBreakpointInRamStopsTheCoreAndNeverShows) {
  connect_default();
  run_to_main();
  // The expected bytes come from the program image, not from a read of the target, so a BKPT that
  // leaks into reads cannot leak into the expectation too.
  const std::vector<uint8_t> code(image_.begin() + sym_.ramFuncImage, image_.begin() + sym_.ramFuncImage + 16);
  ASSERT_EQ(up_->setBreakpoint(sym_.ramFunc), 1);
  EXPECT_EQ(up_->queryBreakpoint(sym_.ramFunc), BP_INSERTED);
  // 0xBE00 is the Thumb BKPT instruction. The raw read shows what the target really holds, while
  // read_mem below must give the program's own code.
  EXPECT_EQ(read_raw_half(sym_.ramFunc), 0xBE00);
  EXPECT_EQ(read_mem(sym_.ramFunc, 16), code);  // cached with the BKPT in place
  up_->runUntilHalted();
  EXPECT_EQ(up_->getStopReason(), STOP_BREAK);
  EXPECT_EQ(up_->readReg(15), sym_.ramFunc);
  EXPECT_EQ(read_mem(sym_.ramFunc, 16), code);
  // Cleared without a halt in between: the cached block must not bring the BKPT back.
  up_->clearBreakpoint(sym_.ramFunc);
  EXPECT_EQ(up_->queryBreakpoint(sym_.ramFunc), BP_NONE);
  EXPECT_EQ(read_mem(sym_.ramFunc, 16), code);
  EXPECT_EQ(read_raw_half(sym_.ramFunc), uint16_t(code[0] | code[1] << 8));
  EXPECT_EQ(last_error, 0);
}

TEST_P(Breakpoints, WriteOverAnInsertedBreakpointKeepsBothTheDataAndTheBreakpoint) {
  connect_default();
  run_to_main();
  const uint32_t bp = sym_.ramFunc + 2;
  ASSERT_EQ(up_->setBreakpoint(bp), 1);
  // Low byte first, these bytes are 0xBF00, a Thumb NOP.
  const uint8_t nop[2] = {0x00, 0xBF};
  up_->writeMem(bp, nop, 2);
  EXPECT_EQ(up_->queryBreakpoint(bp), BP_INSERTED);
  EXPECT_EQ(read_raw_half(bp), 0xBE00);  // still armed
  // The write has to reach the code remembered for the breakpoint: reads take it from there while
  // the BKPT stays in RAM, and the clear below puts it back.
  EXPECT_EQ(read_mem(bp, 2), std::vector<uint8_t>(nop, nop + 2));
  up_->clearBreakpoint(bp);
  EXPECT_EQ(read_raw_half(bp), 0xBF00);  // the new code, not the old
  EXPECT_EQ(last_error, 0);
}

// Walks a breakpoint through its states: set makes it inserted, lift takes it out of the target
// but keeps its entry, insert puts it back, and clear removes the entry as well.
TEST_P(Breakpoints, KindsAndLifecycle) {
  connect_default();
  run_to_main();
  const uint32_t ram = sym_.ramFunc, flash = sym_.flashFunc;
  const uint16_t ramCode = read_raw_half(ram);
  // Peripheral space and memory in no block take no breakpoint.
  for (uint32_t nowhere : {0x40000000u, 0x60000000u, 0xE000ED00u}) {
    EXPECT_EQ(up_->setBreakpoint(nowhere), 0) << std::hex << nowhere;
    EXPECT_EQ(up_->queryBreakpoint(nowhere), BP_NONE);
  }
  EXPECT_EQ(up_->setBreakpoint(ram), 1);
  EXPECT_EQ(up_->setBreakpoint(ram), 1);  // once is enough
  up_->liftBreakpoint(ram);
  EXPECT_EQ(up_->queryBreakpoint(ram), BP_LIFTED);
  EXPECT_EQ(read_raw_half(ram), ramCode);
  EXPECT_EQ(up_->insertBreakpoint(ram), 1);
  EXPECT_EQ(up_->queryBreakpoint(ram), BP_INSERTED);
  EXPECT_EQ(read_raw_half(ram), 0xBE00);
  up_->clearBreakpoint(ram);
  EXPECT_EQ(read_raw_half(ram), ramCode);  // one node only: one clear restores it
  EXPECT_EQ(up_->queryBreakpoint(ram), BP_NONE);

  // A lifted breakpoint is cleared without touching the target.
  ASSERT_EQ(up_->setBreakpoint(flash), 1);
  up_->liftBreakpoint(flash);
  // Counted after the lift and compared before the next query, so only the clear itself could
  // change the number.
  const long long t = transfers();
  up_->clearBreakpoint(flash);
  EXPECT_EQ(transfers(), t);
  EXPECT_EQ(up_->queryBreakpoint(flash), BP_NONE);

  // clearAll takes inserted breakpoints of both kinds out of the target.
  ASSERT_EQ(up_->setBreakpoint(ram), 1);
  ASSERT_EQ(up_->setBreakpoint(flash), 1);
  up_->liftAllBreakpoints();
  EXPECT_EQ(up_->queryBreakpoint(ram), BP_LIFTED);
  EXPECT_EQ(up_->queryBreakpoint(flash), BP_LIFTED);
  EXPECT_EQ(up_->insertBreakpoint(ram), 1);
  EXPECT_EQ(up_->insertBreakpoint(flash), 1);
  up_->clearAllBreakpoints();
  EXPECT_EQ(up_->queryBreakpoint(ram), BP_NONE);
  EXPECT_EQ(up_->queryBreakpoint(flash), BP_NONE);
  EXPECT_EQ(read_raw_half(ram), ramCode);
  // Looks at the enable bit of every comparator, so the check does not depend on which one the
  // flash breakpoint had used.
  for (uint32_t n = 0; n < GetParam().fpbComparators; ++n) EXPECT_EQ(read_raw_word(FP_COMP0 + 4 * n) & 1, 0u) << n;
  EXPECT_EQ(last_error, 0);
}

// Lifting gives the comparator up, so another breakpoint can take it. A refused insert must then
// keep the entry as lifted, whereas a refused set, as at 0x300, leaves no entry at all.
TEST_P(Breakpoints, ReinsertThatTheTargetRefusesStaysLifted) {
  connect_default();
  ASSERT_EQ(up_->setBreakpoint(sym_.flashFunc), 1);
  up_->liftBreakpoint(sym_.flashFunc);
  // Every comparator taken by another breakpoint.
  for (uint32_t n = 0; n < GetParam().fpbComparators; ++n) ASSERT_EQ(up_->setBreakpoint(0x200 + 4 * n), 1) << n;
  EXPECT_EQ(up_->setBreakpoint(0x300), 0);
  EXPECT_EQ(up_->queryBreakpoint(0x300), BP_NONE);
  EXPECT_EQ(up_->insertBreakpoint(sym_.flashFunc), 0);
  EXPECT_EQ(up_->queryBreakpoint(sym_.flashFunc), BP_LIFTED);
}

TEST_P(Breakpoints, WatchpointRangesAndAccessKinds) {
  connect_default();
  // One request and the register values it must lead to; comp, mask and function are compared only
  // when the request is accepted.
  struct watch_case {
    uint32_t addr, size;
    int32_t access;
    bool accepted;
    uint32_t comp, mask, function;
  };
  // The mask is the number of low address bits ignored, so the range is a power of two, aligned to
  // its size. Two bytes from 0x20001003 end at 0x20001004; mask 2 would stop at 0x20001003, so
  // mask 3 watches 8 bytes from 0x20001000. The largest mask here, 15, covers 32768 bytes, and one
  // byte more is refused. Functions 5, 6 and 7 stand for read, write and both.
  const watch_case cases[] = {
      {0x20001000, 1, WATCH_READ, true, 0x20001000, 0, 5},
      {0x20001000, 2, WATCH_WRITE, true, 0x20001000, 1, 6},
      {0x20001001, 3, WATCH_READ_WRITE, true, 0x20001000, 2, 7},  // address bits 1-0 ignored
      {0x20001003, 2, WATCH_WRITE, true, 0x20001000, 3, 6},       // straddles a word: both words watched
      {0x20000000, 32768, WATCH_WRITE, true, 0x20000000, 15, 6},
      {0x20000000, 32769, WATCH_WRITE, false, 0, 0, 0},
      {0x20001000, 0, WATCH_WRITE, false, 0, 0, 0},
      {0x20001000, 4, 3, false, 0, 0, 0},  // no such access kind
  };
  for (const watch_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " size " << std::dec << c.size << " access " << c.access);
    const watchpoint w{c.addr, c.size, 0, c.access};
    // 99 is no comparator's index, so finding it unchanged shows that a refused request did not
    // write to index.
    uint32_t index = 99;
    EXPECT_EQ(up_->setWatchpointIndexed(&w, &index), c.accepted ? 1 : 0);
    if (!c.accepted) {
      EXPECT_EQ(index, 99u);
      EXPECT_EQ(up_->queryWatchpoint(&w), 0);
      continue;
    }
    // Every accepted case clears its watchpoint again, so comparator 0 is free for the next one.
    // The register reads below look at that comparator only.
    ASSERT_EQ(index, 0u);
    EXPECT_EQ(up_->queryWatchpoint(&w), 1);
    EXPECT_EQ(read_raw_word(DWT_COMP0), c.comp);
    EXPECT_EQ(read_raw_word(DWT_COMP0 + 4), c.mask);
    // Only the low four bits select the function; higher bits of this register hold other settings
    // and status.
    EXPECT_EQ(read_raw_word(DWT_COMP0 + 8) & 0xF, c.function);
    // This is TRCENA, without which the DWT unit is not enabled and no comparator would match.
    EXPECT_EQ(read_raw_word(DEMCR) & 0x01000000, 0x01000000u);
    EXPECT_EQ(up_->clearWatchpointAt(index), 1);
    EXPECT_EQ(read_raw_word(DWT_COMP0 + 8) & 0xF, 0u);
    EXPECT_EQ(up_->queryWatchpoint(&w), 0);
  }
  // An index without a watchpoint gives 0 and, as the last check shows, sets no error.
  EXPECT_EQ(up_->clearWatchpointAt(15), 0);
  EXPECT_EQ(last_error, 0);
}

TEST_P(Breakpoints, WatchpointsUseTheComparatorsTheCoreHas) {
  connect_default();
  const uint32_t count = GetParam().dwtComparators;
  for (uint32_t n = 0; n < count; ++n) {
    // Different addresses are needed, since setting the same watchpoint twice would not take a
    // second comparator.
    const watchpoint w{0x20001000 + 16 * n, 4, 0, WATCH_WRITE};
    uint32_t index = 99;
    ASSERT_EQ(up_->setWatchpointIndexed(&w, &index), 1) << n;
    EXPECT_EQ(index, n);
  }
  const watchpoint extra{0x20002000, 4, 0, WATCH_WRITE};
  EXPECT_EQ(up_->setWatchpoint(&extra), 0);
  // One already set is accepted again, and its index left alone.
  const watchpoint first{0x20001000, 4, 0, WATCH_WRITE};
  // A caller that needs the index must keep it from the first call, because a repeated request
  // returns 1 without filling it in.
  uint32_t index = 99;
  EXPECT_EQ(up_->setWatchpointIndexed(&first, &index), 1);
  EXPECT_EQ(index, 99u);
  up_->clearWatchpoint(&first);
  EXPECT_EQ(read_raw_word(DWT_COMP0), 0u);
  EXPECT_EQ(up_->queryWatchpoint(&first), 0);
  EXPECT_EQ(up_->setWatchpoint(&extra), 1);  // the freed comparator is used again
  up_->clearAllWatchpoints();
  // The extra watchpoint now sits in the comparator that the first one gave up, so all of them
  // were in use before the clear.
  for (uint32_t n = 0; n < count; ++n) EXPECT_EQ(read_raw_word(DWT_COMP0 + 16 * n + 8) & 0xF, 0u) << n;
  EXPECT_EQ(up_->queryWatchpoint(&extra), 0);
  EXPECT_EQ(last_error, 0);
}

TEST_P(Breakpoints, WatchpointsStopTheCoreAtTheAccess) {
  connect_default();
  run_to_main();
  // The value written to mode selects the access the program makes; from and to bound, both
  // inclusive, the code where the core may stop.
  struct access_case {
    int32_t access;
    uint32_t mode, from, to;
  };
  const access_case cases[] = {
      {WATCH_WRITE, 1, sym_.writeWatched, sym_.writeWatchedEnd},
      {WATCH_READ, 2, sym_.readWatched, sym_.readWatchedEnd},
  };
  for (const access_case& c : cases) {
    SCOPED_TRACE(c.mode);
    const watchpoint w{sym_.watched, 4, 0, c.access};
    ASSERT_EQ(up_->setWatchpoint(&w), 1);
    write_word(sym_.mode, c.mode);
    up_->runUntilHalted();
    EXPECT_EQ(up_->getStopReason(), STOP_BREAK);
    // A DWT match halts the core shortly after the access rather than exactly on it, so the PC is
    // checked against a range.
    const uint32_t pc = up_->readReg(15);
    EXPECT_GE(pc, c.from);
    EXPECT_LE(pc, c.to);
    up_->clearWatchpoint(&w);
    // Puts the mode back so that this case's access does not carry over into the next.
    write_word(sym_.mode, 0);
  }
  // Comparators cleared behind the table's back are programmed again from it.
  const watchpoint w{sym_.watched, 4, 0, WATCH_WRITE};
  ASSERT_EQ(up_->setWatchpoint(&w), 1);
  // Goes straight to the low-level interface, so the watchpoint table still lists the watchpoint
  // while its comparator is off.
  up_->getLowlevel()->writeMem32(DWT_COMP0 + 8, 0);  // as a reset of the debug logic would
  EXPECT_EQ(up_->insertAllWatchpoints(), 1);
  EXPECT_EQ(read_raw_word(DWT_COMP0 + 8) & 0xF, 6u);
  EXPECT_EQ(up_->queryWatchpoint(&w), 1);
  EXPECT_EQ(last_error, 0);
}

INSTANTIATE_TEST_SUITE_P(Cores, Breakpoints, ::testing::ValuesIn(kCores));

}  // namespace
}  // namespace uplevel_test
