// The simulated Mar-Lin adapter in process: report framing, the command set and
// its effect on a simulated VC7xx chip.
#include <gtest/gtest.h>

#include "marlin_adapter.h"
#include "marlin_wire.h"
#include "sim/sim.h"

using namespace marlinwire;
using sim::marlin::Adapter;

namespace {

constexpr uint32_t RAM = 0x20000000;

struct MarlinAdapter : ::testing::Test {
  void SetUp() override { ASSERT_EQ(adapter.open(), Adapter::Result::Ok); }
  // Sends one command report; returns its sequence number.
  uint8_t send(const Bytes& payload) {
    seq = uint8_t((seq + 1) & 0x7F);
    EXPECT_EQ(adapter.write_report(report(seq, payload)), Adapter::Result::Ok);
    return seq;
  }
  Bytes read() {
    Bytes r;
    EXPECT_EQ(adapter.read_report(r), Adapter::Result::Ok);
    EXPECT_EQ(r.size(), 65u);
    return r;
  }
  // One exchange; the reply must carry the command's sequence number and no error.
  Bytes xfer(const Bytes& payload) {
    uint8_t s = send(payload);
    Bytes r = read();
    EXPECT_EQ(seq_of(r), s);
    EXPECT_FALSE(error_flag(r)) << "command 0x" << std::hex << word(payload, 0);
    return payload_of(r);
  }
  uint32_t error_code() {
    Bytes p = payload_of(read_after(send(rec({0xFC}))));
    EXPECT_EQ(p.size(), 4u);
    return word(p, 0);
  }
  Bytes read_after(uint8_t s) {
    Bytes r = read();
    EXPECT_EQ(seq_of(r), s);
    return r;
  }
  void write_flash(uint32_t addr, const Bytes& data) {
    send(rec({0xA0, addr, uint32_t(data.size())}));
    xfer(data);
  }
  uint32_t ram_word(uint32_t a) {
    uint32_t v = 0;
    EXPECT_TRUE(target.mem_read(a, 4, v));
    return v;
  }

  sim::Target target{sim::TargetConfig{.chip = "VC7128", .core = {}, .flash_file = {}, .fpb_code_comparators = 0}};
  sim::DebugPort dp{target, sim::sw_dp_idcode(target.core())};
  Adapter adapter{target, dp};
  uint8_t seq = 18;
};

TEST_F(MarlinAdapter, RepliesCarryTheirCommandsSequenceAndWaitInOrder) {
  Bytes none;
  EXPECT_EQ(adapter.read_report(none), Adapter::Result::Timeout);
  // Three unread replies (as after register accesses the host did not wait for)
  // come out first, each with its own number.
  const uint8_t a = send(rec({0xF0, 0})), b = send(rec({0xF0, 0})), c = send(rec({0xD8}));
  EXPECT_EQ(seq_of(read()), a);
  EXPECT_EQ(seq_of(read()), b);
  EXPECT_EQ(seq_of(read()), c);
  // Sequence numbers are 7 bits; 127 is followed by 0.
  seq = 126;
  EXPECT_EQ(word(xfer(rec({0xF0, 0})), 0) & 0xFF, 0u) << "Check_Connect: first byte 0";
  EXPECT_EQ(seq, 127);
  xfer(rec({0xF0, 0}));
  EXPECT_EQ(seq, 0);

  Bytes v = xfer(Bytes(62, 0xFF));  // Get_Version
  ASSERT_EQ(v.size(), 16u);
  EXPECT_EQ(word(v, 2) & 1, 1u) << "pro adapter";
  EXPECT_EQ(word(v, 3), sim::marlin::kProFirst | uint32_t(sim::marlin::kProSecond) << 16);
  Bytes s = xfer(rec({0xA2, 4096, 0, 3300, 0, 0}));
  EXPECT_EQ(s[0], 0xA2);
  EXPECT_EQ(word(s, 1), 4096u | 3300u << 16);
}

TEST_F(MarlinAdapter, ErrorsAreFlaggedAndTheirCodeReadOnce) {
  struct Bad {
    Bytes record;
    uint32_t code;
  };
  const Bad cases[] = {
      {rec({0x77}), 13},                        // unknown command
      {Bytes{1, 2}, 13},                        // shorter than a code
      {rec({0xB7, RAM, 63}), 13},               // more than one report can carry
      {rec({0xB9, 0}), 13},                     // register access without entries
      {rec({0xB7, 0x60000000, 4}), 4},          // nothing on the bus there
      {rec({0xB6, 0, 13}), 5},                  // more than 12 registers
      {rec({0xAF, 0x00400000, 4}), 11},         // no flash to erase there
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.code);
    Bytes r = read_after(send(c.record));
    EXPECT_TRUE(error_flag(r));
    EXPECT_EQ(error_code(), c.code);
    EXPECT_EQ(error_code(), 0u) << "read once";
  }
  // A Write_Flash whose data is not whole words fails after its data report.
  send(rec({0xA0, 0x200, 3}));
  Bytes r = read_after(send(Bytes{1, 2, 3}));
  EXPECT_TRUE(error_flag(r));
  EXPECT_EQ(error_code(), 9u);
}

TEST_F(MarlinAdapter, RegisterAccessKeepsTheMaskedBitsAndAnswersAfterAndBefore) {
  ASSERT_TRUE(target.mem_write(RAM + 8, 4, 0x11223344));
  struct Case {
    uint32_t value, keep, after;
  };
  const Case cases[] = {
      {0, 0xFFFFFFFF, 0x11223344},           // all kept: a read
      {0xBE180000, 0x0000FFFF, 0xBE183344},  // upper half from the value
      {0xAABBCCDD, 0, 0xAABBCCDD},           // nothing kept: a plain write
      {0xFFFFFFFE, 0xFFFFFFFE, 0xAABBCCDC},  // one bit cleared
  };
  uint32_t before = 0x11223344;
  for (const Case& c : cases) {
    Bytes p = xfer(reg_access(0xB9, {{RAM + 8, c.value, c.keep}}));
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(word(p, 0), c.after);
    EXPECT_EQ(word(p, 1), before);
    EXPECT_EQ(ram_word(RAM + 8), c.after);
    before = c.after;
  }
  // Up to four entries in one record, done in order; a count above 4 does four.
  Bytes rec4 = reg_access(0xB9, {{RAM, 1, 0}, {RAM + 4, 2, 0}, {RAM, 0x10, 0xF}, {RAM + 4, 0, ~0u}});
  rec4[4] = 6;
  Bytes p = xfer(rec4);
  ASSERT_EQ(p.size(), 32u);
  EXPECT_EQ(word(p, 4), 0x11u);
  EXPECT_EQ(word(p, 6), 2u);
  // Access_REG works on core registers by number.
  xfer(reg_access(0xB8, {{2, 0xCAFE0000, 0}}));
  EXPECT_EQ(word(xfer(reg_access(0xB8, {{2, 0, ~0u}})), 1), 0xCAFE0000u);
}

// The adapter reaches the chip through its SW-DP: a WAIT storm longer than its
// retries, or a bus fault, fails the command that met it (the reply's error
// flag, with the code of what the command was doing); a shorter storm is
// waited out, and a fault's sticky flags are cleared for the next command.
TEST_F(MarlinAdapter, DebugPortWaitAndFaultFailTheCommandThatMetThem) {
  ASSERT_TRUE(target.mem_write(RAM, 4, 0xCAFEF00D));
  const Bytes read = reg_access(0xB9, {{RAM, 0, ~0u}});
  const Bytes write = rec({0xBC, RAM, 4, 0x12345678});  // Write_Block: writes only
  xfer(read);  // the link is up
  struct Case {
    const char* what;
    int waits;
    bool sticky;
    const Bytes* record;
    uint32_t code;  // 0: the command works
  };
  const Case cases[] = {
      {"a storm the retries outlast", Adapter::kWaitRetries, false, &read, 0},
      {"a storm past the retries, read", Adapter::kWaitRetries + 1, false, &read, 4},
      {"a storm past the retries, write", Adapter::kWaitRetries + 1, false, &write, 5},
      {"a bus fault on a read", 0, true, &read, 4},
      {"a bus fault on a write", 0, true, &write, 5},
      {"a bus fault on a flash command", 0, true, nullptr, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    target.faults().wait_storm = c.waits;
    target.faults().sticky_error = c.sticky;
    const uint64_t waits = adapter.stats().swd_waits;
    const Bytes r = read_after(send(c.record != nullptr ? *c.record : rec({0xA4})));
    EXPECT_EQ(error_flag(r), c.code != 0);
    if (c.code != 0) {
      EXPECT_EQ(error_code(), c.code);
    }
    EXPECT_EQ(adapter.stats().swd_waits - waits, uint64_t(std::min(c.waits, Adapter::kWaitRetries + 1)));
    target.faults().wait_storm = 0;
    EXPECT_EQ(word(xfer(read), 1), 0xCAFEF00Du) << "the next command works";
  }
  EXPECT_EQ(ram_word(RAM), 0xCAFEF00Du) << "no write that failed went through";
  EXPECT_GT(adapter.stats().swd_faults, 0u);
}

TEST_F(MarlinAdapter, FlashCommandsDriveTheChipsIspController) {
  Bytes data(48);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
  // The page commands need the rewrite mode; the adapter starts in the normal one.
  EXPECT_EQ(adapter.flash_mode(), 3u);
  send(rec({0xA0, 0x400, 4}));
  EXPECT_TRUE(error_flag(read_after(send(Bytes(4, 0)))));
  EXPECT_EQ(error_code(), 9u);
  EXPECT_TRUE(error_flag(read_after(send(rec({0xAF, 0x400, 4})))));
  EXPECT_EQ(error_code(), 11u);
  xfer(rec({0xA5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(adapter.flash_mode(), 0u);
  // Write_Flash: header and data in two reports, one reply to the data report.
  const uint8_t header = send(rec({0xA0, 0x400, 48}));
  const uint8_t data_seq = send(data);
  Bytes r = read();
  EXPECT_EQ(seq_of(r), data_seq);
  EXPECT_NE(seq_of(r), header);
  EXPECT_FALSE(error_flag(r));
  EXPECT_EQ(xfer(rec({0xA1, 0x400, 48})), data);
  EXPECT_EQ(xfer(rec({0xA1, 0x402, 5})), Bytes(data.begin() + 2, data.begin() + 7)) << "any alignment";
  // The registers are locked again and ISP off, as before the command.
  EXPECT_EQ(word(xfer(reg_access(0xB9, {{0x50000100, 0, ~0u}})), 0), 0u);
  EXPECT_EQ(word(xfer(reg_access(0xB9, {{0x5000C000, 0, ~0u}})), 0) & 1, 0u);

  // Erase_Flash erases the pages of the range; Erase_FlashChip everything.
  write_flash(0x800, Bytes(4, 0));
  xfer(rec({0xAF, 0x404, 4}));
  EXPECT_EQ(xfer(rec({0xA1, 0x400, 8})), Bytes(8, 0xFF));
  EXPECT_EQ(xfer(rec({0xA1, 0x800, 4})), Bytes(4, 0));
  xfer(rec({0xA5, 3, 0, 0, 0, 0}));
  send(rec({0xA0, 0x800, 4}));  // refused in the normal mode ...
  EXPECT_TRUE(error_flag(read_after(send(Bytes(4, 0)))));
  EXPECT_EQ(error_code(), 9u);
  xfer(rec({0xA4}));  // ... while the chip erase works in either
  EXPECT_EQ(xfer(rec({0xA1, 0x800, 4})), Bytes(4, 0xFF));
}

TEST_F(MarlinAdapter, FlashCommandsFailWithoutTheChipsFlashClock) {
  xfer(rec({0xA5, 0, 0, 0, 0, 0}));
  const auto seq = sim::kIspUnlockSequence;
  xfer(reg_access(0xB9, {{0x50000100, seq[0], 0}, {0x50000100, seq[1], 0}, {0x50000100, seq[2], 0},
                         {0x50000200, 0, 0xFFFFFFFB}}));
  EXPECT_TRUE(error_flag(read_after(send(rec({0xAF, 0x400, 4})))));
  EXPECT_EQ(error_code(), 11u);
  EXPECT_TRUE(error_flag(read_after(send(rec({0xA4})))));
  EXPECT_EQ(error_code(), 12u);
  xfer(reg_access(0xB9, {{0x50000100, seq[0], 0}, {0x50000100, seq[1], 0}, {0x50000100, seq[2], 0},
                         {0x50000200, 4, 0xFFFFFFFB}}));
  xfer(rec({0xAF, 0x400, 4}));
}

TEST_F(MarlinAdapter, BlocksMoveBytesAtAnyAlignment) {
  Bytes data{1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes record = rec({0xBC, RAM + 0x101, uint32_t(data.size())});
  record.insert(record.end(), data.begin(), data.end());
  xfer(record);
  EXPECT_EQ(xfer(rec({0xB7, RAM + 0x101, 9})), data);
  EXPECT_EQ(ram_word(RAM + 0x104), 0x07060504u);
  // A length beyond the record's data is refused.
  EXPECT_TRUE(error_flag(read_after(send(rec({0xBC, RAM, 8, 0})))));
  EXPECT_EQ(error_code(), 5u);
}

TEST_F(MarlinAdapter, ResetRunStepStopAndRegisters) {
  // A program in flash: vector table, then "b ." at 0x40.
  xfer(rec({0xA5, 0, 0, 0, 0, 0}));
  write_flash(0, rec({0x20001000, 0x41}));
  write_flash(0x40, rec({0xE7FEE7FE}));

  xfer(rec({0xE2, 0, 0}));  // reset and halt
  Bytes st = xfer(rec({0xD8}));
  EXPECT_EQ(word(st, 2), 0u) << "halted";
  EXPECT_EQ(word(st, 1) & ~1u, 0x40u);
  Bytes regs = xfer(rec({0xB0, 10, 11}));
  ASSERT_EQ(regs.size(), 44u);
  EXPECT_EQ(word(regs, 3), 0x20001000u) << "SP";
  EXPECT_EQ(word(regs, 9), 0u) << "register 19 is reserved";

  xfer(rec({0xB6, 0, 3, 0xA, 0xB, 0xC}));
  Bytes low = xfer(rec({0xB0, 0, 3}));
  EXPECT_EQ(low, rec({0xA, 0xB, 0xC}));

  xfer(rec({0xD1}));  // step: "b ." stays where it is
  EXPECT_EQ(word(xfer(rec({0xD8})), 2), 0u);
  xfer(rec({0xD3}));  // run
  target.advance(100);
  EXPECT_NE(word(xfer(rec({0xD8})), 2), 0u) << "running";
  EXPECT_TRUE(error_flag(read_after(send(rec({0xB0, 0, 1}))))) << "registers need a halted core";
  EXPECT_EQ(error_code(), 6u);
  EXPECT_EQ(word(xfer(rec({0xD2})), 1) & ~1u, 0x40u) << "stopped at the loop";

  xfer(rec({0xE2, 1, 3}));  // reset and run
  EXPECT_NE(word(xfer(rec({0xD8})), 2), 0u);
}

// A hung adapter takes reports but runs nothing and never answers: a write
// after the hang leaves the flash as it was.
TEST_F(MarlinAdapter, HungAdapterTakesReportsAndAnswersNothing) {
  adapter.faults().hang_after = 2;
  send(rec({0xF0, 0}));
  read();
  Bytes r;
  EXPECT_EQ(adapter.write_report(report(1, rec({0xF0, 0}))), Adapter::Result::Ok);
  EXPECT_EQ(adapter.read_report(r), Adapter::Result::Timeout);
  ASSERT_TRUE(target.mem_write(RAM, 4, 0));
  EXPECT_EQ(adapter.write_report(report(2, rec({0xBC, RAM, 4, 0x11223344}))), Adapter::Result::Ok);
  EXPECT_EQ(adapter.read_report(r), Adapter::Result::Timeout);
  uint32_t v = 1;
  EXPECT_TRUE(target.mem_read(RAM, 4, v));
  EXPECT_EQ(v, 0u) << "a hung adapter ran a command";
}

TEST_F(MarlinAdapter, UnpluggedAdapterAnswersNothing) {
  adapter.faults().pull_after = 2;
  send(rec({0xF0, 0}));
  read();
  Bytes r;
  EXPECT_EQ(adapter.write_report(report(1, rec({0xF0, 0}))), Adapter::Result::Gone);
  EXPECT_EQ(adapter.read_report(r), Adapter::Result::Gone);
  EXPECT_EQ(adapter.open(), Adapter::Result::Gone);
}

}  // namespace
