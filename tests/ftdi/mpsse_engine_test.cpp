// The simulator's MPSSE chip against FTDI's published command set: TMS and
// data shifting on a scan chain, bit order of reads, commands split across
// writes, bad commands, the GPIO pins and the wired reset pin.
#include <gtest/gtest.h>

#include <vector>

#include "ftdi_usb.h"
#include "mpsse_engine.h"
#include "sim/sim.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr uint32_t kId = 0x1234567F;  // an IDCODE (bit 0 set)

struct MpsseChip : ::testing::Test {
  sim::Target target{sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}}};
  sim::JtagChain chain{nullptr, {{5, kId, false}}};
  sim::ftdi::MpsseEngine chip{chain, target, sim::ftdi::ResetPin{true, 1, true}};

  void SetUp() override { chip.set_bit_mode(0, sim::ftdi::MpsseEngine::kModeMpsse); }
  bytes run(const bytes& b) {
    chip.write(b);
    return chip.read(1024);
  }
};

// Test-Logic-Reset selects IDCODE; to Shift-DR, capture 4 bytes, back to idle.
const bytes kIdcodeScan = {0x4B, 0x05, 0x1F, 0x4B, 0x02, 0x01, 0x28, 0x03, 0x00, 0x4B, 0x01, 0x03, 0x87};

TEST_F(MpsseChip, TmsAndByteCaptureReadTheIdcode) {
  EXPECT_EQ(run(kIdcodeScan), (bytes{0x7F, 0x56, 0x34, 0x12}));
  EXPECT_EQ(chain.state(), sim::JtagChain::State::UpdateDr);
  EXPECT_EQ(chip.stats().send_immediates, 1u);
}

TEST_F(MpsseChip, CommandsSplitAcrossWritesRunWhenComplete) {
  for (uint8_t b : kIdcodeScan) chip.write(bytes{b});
  EXPECT_EQ(chip.read(16), (bytes{0x7F, 0x56, 0x34, 0x12}));
}

// Bits read LSB first enter at the top of the byte, MSB first at the bottom.
TEST_F(MpsseChip, BitReadsKeepTheirOrder) {
  EXPECT_EQ(run({0x4B, 0x05, 0x1F, 0x4B, 0x02, 0x01, 0x2A, 0x03}), (bytes{0xF0}));  // bits 1,1,1,1 of 0x..7F
  EXPECT_EQ(run({0x4B, 0x05, 0x1F, 0x4B, 0x02, 0x01, 0x22, 0x03}), (bytes{0x0F}));
  // Read with the TMS command: the bit shifted on the way out of Shift-DR.
  EXPECT_EQ(run({0x4B, 0x05, 0x1F, 0x4B, 0x02, 0x01, 0x6B, 0x00, 0x01}), (bytes{0x80}));
}

// Bit and TMS commands carry one data byte: the chip counts their length in
// three bits, so a length byte above 7 clocks (length & 7) + 1 bits.
TEST_F(MpsseChip, BitLengthsAboveEightUseTheLowThreeBits) {
  struct Case {
    bytes cmd;
    uint64_t clocks;
    size_t replyBytes;
  };
  const Case cases[] = {
      {{0x4B, 0x08, 0x01}, 1, 0},  {{0x4B, 0x0D, 0x1F}, 6, 0}, {{0x4B, 0xFF, 0x00}, 8, 0},
      {{0x6B, 0x27, 0x00}, 8, 1},  {{0x1B, 0x20, 0xAA}, 1, 0}, {{0x1B, 0xFF, 0xAA}, 8, 0},
      {{0x2A, 0x09}, 2, 1},        {{0x3B, 0x1F, 0x55}, 8, 1}, {{0x22, 0xFE}, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.cmd));
    const uint64_t before = chip.stats().tck_cycles;
    EXPECT_EQ(run(c.cmd).size(), c.replyBytes);
    EXPECT_EQ(chip.stats().tck_cycles - before, c.clocks);
  }
  // The chain saw exactly those clocks: the IDCODE still reads whole after them.
  EXPECT_EQ(run(kIdcodeScan), (bytes{0x7F, 0x56, 0x34, 0x12}));
}

TEST_F(MpsseChip, BadCommandIsAnsweredWithItsOpcode) {
  EXPECT_EQ(run({0xAB, 0x85}), (bytes{0xFA, 0xAB}));
  EXPECT_EQ(chip.stats().bad_commands, 1u);
}

TEST_F(MpsseChip, GpioDrivesTheWiredResetPin) {
  run({0x82, 0x00, 0x03});
  EXPECT_FALSE(chip.reset_asserted());
  run({0x82, 0x02, 0x03});  // ACBUS1 driven high
  EXPECT_TRUE(chip.reset_asserted());
  run({0x82, 0x02, 0x01});  // the pin an input again: nobody drives the line
  EXPECT_FALSE(chip.reset_asserted());
  run({0x82, 0x02, 0x03});
  chip.set_bit_mode(0, sim::ftdi::MpsseEngine::kModeReset);  // out of MPSSE every pin floats
  EXPECT_FALSE(chip.reset_asserted());
}

TEST_F(MpsseChip, GpioReadShowsDrivenPinsAndTdo) {
  run({0x80, 0x08, 0x0B});  // TMS high, TCK/TDI/TMS outputs
  const bytes r = run({0x81});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0] & 0x0B, 0x08);
  EXPECT_EQ(run({0x83}).size(), 1u);
}

TEST_F(MpsseChip, OutsideMpsseBytesAreNotCommands) {
  chip.set_bit_mode(0, sim::ftdi::MpsseEngine::kModeReset);
  EXPECT_TRUE(run(kIdcodeScan).empty());
  EXPECT_EQ(chip.stats().tck_cycles, 0u);
}

// Data still queued when the host reads without a send-immediate would wait
// for the latency timer on a real chip.
TEST_F(MpsseChip, ReadsWithoutSendImmediateAreCounted) {
  bytes scan = kIdcodeScan;
  scan.pop_back();
  run(scan);
  EXPECT_EQ(chip.stats().latency_waits, 1u);
  run(kIdcodeScan);
  EXPECT_EQ(chip.stats().latency_waits, 1u);
}

// The transport faults strike the chip after a number of its write and read
// requests: the first exchange (a write and a read) goes through, the second
// meets the fault.
TEST_F(MpsseChip, TransportFaultsStrikeAfterTheirRequests) {
  using Result = sim::ftdi::FtdiUsb::Result;
  using sim::ftdi::TransportFaults;
  const bytes kId = {0x7F, 0x56, 0x34, 0x12};
  struct Case {
    const char* what;
    int64_t TransportFaults::*fault;
    Result write;       // of the second exchange
    bytes read;         // what its read finds
    bytes thirdRead;    // what a third exchange's read finds
  };
  const Case cases[] = {
      {"no-reply", &TransportFaults::no_reply_after, Result::Ok, {}, kId},
      {"short-reply", &TransportFaults::short_reply_after, Result::Ok, {0x7F, 0x56, 0x34}, kId},
      {"drop-out", &TransportFaults::drop_out_after, Result::Timeout, {}, kId},
      {"hang", &TransportFaults::hang_after, Result::Ok, {}, {}},
      {"pull", &TransportFaults::pull_after, Result::Gone, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip.reset_device();
    sim::ftdi::FtdiUsb usb{chip};
    usb.faults().*c.fault = 2;
    bytes got;
    ASSERT_EQ(usb.write(kIdcodeScan), Result::Ok);
    ASSERT_EQ(usb.read(16, got), Result::Ok);
    EXPECT_EQ(got, kId);
    EXPECT_EQ(usb.write(kIdcodeScan), c.write);
    usb.read(16, got);
    EXPECT_EQ(got, c.read);
    usb.write(kIdcodeScan);
    usb.read(16, got);
    EXPECT_EQ(got, c.thirdRead);
    EXPECT_EQ(usb.open() == Result::Ok, c.fault != &TransportFaults::pull_after);
    EXPECT_EQ(usb.requests(), c.fault == &TransportFaults::pull_after ? 2u : 6u);
  }
}

}  // namespace
