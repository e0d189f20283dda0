// Halting debug of the simulated core on both cores: halt, step, register
// transfer, FPB and BKPT halts, DWT watchpoints, vector catch and resets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim_host.h"

using namespace simtest;
using sim::CoreKind;

namespace {

// Flash image: vector table (SP 0x20001000, reset 0x100, HardFault 0x10C) and at 0x100:
//   0x100 movs r0,#0 / 0x102 adds r0,#1 / 0x104 str r0,[r2] / 0x106 ldr r3,[r2,#4]
//   0x108 b 0x102 / 0x10A bkpt #0x11
// and the HardFault handler, which steps the stacked PC over the faulting
// 16-bit instruction and returns:
//   0x10C ldr r0,[sp,#24] / 0x10E adds r0,#2 / 0x110 str r0,[sp,#24] / 0x112 bx lr
constexpr uint32_t kHardFaultHandler = 0x10C;
std::vector<uint8_t> flash_image() {
  std::vector<uint8_t> img(0x120, 0xFF);
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) img[at + i] = uint8_t(v >> (8 * i)); };
  auto put16 = [&](size_t at, uint16_t v) { img[at] = uint8_t(v); img[at + 1] = uint8_t(v >> 8); };
  put32(0, 0x20001000);
  put32(4, 0x00000101);
  put32(0x0C, kHardFaultHandler | 1);
  const uint16_t code[] = {0x2000, 0x3001, 0x6010, 0x6853, 0xE7FB, 0xBE11, 0x9806, 0x3002, 0x9006, 0x4770};
  for (size_t i = 0; i < std::size(code); ++i) put16(0x100 + 2 * i, code[i]);
  return img;
}

std::string temp_path(std::string name) {
  std::filesystem::create_directories(TARVEX_TEST_TMP);
  for (char& c : name) if (c == '/') c = '_';
  return std::string(TARVEX_TEST_TMP) + "/" + name + "_" + std::to_string(getpid()) + ".bin";
}

struct Core {
  CoreKind core;
  const char* name;
  friend std::ostream& operator<<(std::ostream& os, const Core& c) { return os << c.name; }
};

class CoreTest : public ::testing::TestWithParam<Core> {
 protected:
  void SetUp() override {
    file_ = temp_path(std::string("sim_core_") + GetParam().name + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::vector<uint8_t> img = flash_image();
    std::ofstream(file_, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), img.size());
    target_ = std::make_unique<sim::Target>(
        sim::TargetConfig{.chip = "CORTEX-M", .core = GetParam().core, .flash_file = file_});
    dp_ = std::make_unique<sim::DebugPort>(*target_, sim::sw_dp_idcode(GetParam().core));
    host_ = std::make_unique<SwdHost>(*target_, *dp_);
    host_->connect();
  }
  void TearDown() override { std::filesystem::remove(file_); }

  bool m3() const { return GetParam().core == CoreKind::M3; }
  uint32_t pc() { return host_->reg_read(15); }
  // Halted at the reset vector with R2 pointing at RAM.
  void reset_halt() {
    host_->write32(DEMCR, 0x01000001);  // TRCENA, VC_CORERESET
    host_->halt();
    host_->write32(AIRCR, 0x05FA0004);
    ASSERT_TRUE(host_->wait_halt());
    host_->write32(DFSR, 0x1F);
    host_->reg_write(2, 0x20000800);
  }

  std::string file_;
  std::unique_ptr<sim::Target> target_;
  std::unique_ptr<sim::DebugPort> dp_;
  std::unique_ptr<SwdHost> host_;
};

TEST_P(CoreTest, IdentifiesItsCore) {
  EXPECT_EQ(host_->dp_read(0), m3() ? 0x1BA01477u : 0x0BB11477u);
  EXPECT_EQ(host_->ap_read(0xFC), m3() ? 0x24770011u : 0x04770021u);
  EXPECT_EQ(host_->read32(CPUID) & 0xFFF0, m3() ? 0xC230u : 0xC200u);
  EXPECT_EQ(host_->read32(FP_CTRL), m3() ? 0x260u : 0x40u);
  EXPECT_EQ(host_->read32(DWT_CTRL) >> 28, m3() ? 4u : 2u);
  // Cortex-M3 r1p1 and Cortex-M0 r0p0: the JTAG-DP's version field follows.
  EXPECT_EQ(host_->read32(CPUID), m3() ? 0x411FC231u : 0x410CC200u);
  EXPECT_EQ(sim::jtag_dp_idcode(GetParam().core), m3() ? 0x3BA00477u : 0x0BA01477u);
}

// Every component the ROM table says is present carries the CoreSight
// preamble and the part number of the core's own block.
TEST_P(CoreTest, RomTableNamesIdentifiedComponents) {
  constexpr uint32_t kRom = 0xE00FF000;
  auto cid = [&](uint32_t base) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (host_->read32(base + 0xFF0 + 4 * i) & 0xFF) << (8 * i);
    return v;
  };
  auto part = [&](uint32_t base) { return (host_->read32(base + 0xFE0) & 0xFF) | (host_->read32(base + 0xFE4) & 0xF) << 8; };
  EXPECT_EQ(cid(kRom), 0xB105100Du);
  EXPECT_EQ(part(kRom), m3() ? 0x4C3u : 0x471u);
  std::vector<uint32_t> parts, absent;
  for (uint32_t at = kRom;; at += 4) {
    const uint32_t entry = host_->read32(at);
    if (!entry) break;
    const uint32_t base = kRom + (entry & 0xFFFFF000);
    if (!(entry & 1)) {
      absent.push_back(base);
      continue;
    }
    EXPECT_EQ(cid(base) & 0xFFFF0FFF, 0xB105000Du) << std::hex << base;
    parts.push_back(part(base));
  }
  const std::vector<uint32_t> m3_parts{0x000, 0x002, 0x003, 0x001, 0x923}, m0_parts{0x008, 0x00A, 0x00B};
  EXPECT_EQ(parts, m3() ? m3_parts : m0_parts);
  EXPECT_EQ(absent, m3() ? std::vector<uint32_t>{0xE0041000} : std::vector<uint32_t>{});  // the M3's ETM
}

TEST_P(CoreTest, HaltRunAndStep) {
  reset_halt();
  host_->run();
  target_->advance(1000);
  host_->halt();
  EXPECT_TRUE(host_->read32(DHCSR) & S_HALT);
  EXPECT_TRUE(host_->read32(DFSR) & 1);  // HALTED
  uint32_t r0 = host_->reg_read(0);
  EXPECT_GT(r0, 10u);
  host_->write32(DFSR, 0x1F);
  EXPECT_EQ(host_->read32(DFSR), 0u);
  // Step through one pass of the loop: four instructions.
  host_->reg_write(15, 0x102);
  for (uint32_t expect_pc : {0x104u, 0x106u, 0x108u, 0x102u}) {
    EXPECT_FALSE(host_->read32(DHCSR) & S_RETIRE_ST);
    host_->step();
    target_->advance(1000);  // a step executes one instruction, however long the slice
    uint32_t dhcsr = host_->read32(DHCSR);
    EXPECT_TRUE(dhcsr & S_HALT);
    EXPECT_TRUE(dhcsr & S_RETIRE_ST);
    EXPECT_EQ(pc(), expect_pc);
  }
  EXPECT_EQ(host_->reg_read(0), r0 + 1);
  // Run, then halt again.
  host_->run();
  target_->advance(100);
  EXPECT_FALSE(host_->read32(DHCSR) & S_HALT);
  host_->halt();
  EXPECT_GT(host_->reg_read(0), r0 + 5);
}

TEST_P(CoreTest, RegisterTransferCoversEverySelector) {
  reset_halt();
  struct Case { uint32_t sel, write, m3_read, m0_read; } cases[] = {
      {0, 0x10101010, 0x10101010, 0x10101010},   {7, 0x70707070, 0x70707070, 0x70707070},
      {12, 0xC0C0C0C0, 0xC0C0C0C0, 0xC0C0C0C0},  {14, 0xE0E0E0E1, 0xE0E0E0E1, 0xE0E0E0E1},
      {15, 0x00000123, 0x00000122, 0x00000122},  {16, 0xF1000000, 0xF1000000, 0xF1000000},
      {17, 0x20000FFF, 0x20000FFC, 0x20000FFC},  {18, 0x20000EF3, 0x20000EF0, 0x20000EF0},
      {20, 0x02018001, 0x02018001, 0x02000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sel);
    host_->reg_write(c.sel, c.write);
    EXPECT_EQ(host_->reg_read(c.sel), m3() ? c.m3_read : c.m0_read);
  }
  // SP (13) is the stack pointer CONTROL.SPSEL selects: PSP now.
  EXPECT_EQ(host_->reg_read(13), 0x20000EF0u);
  host_->reg_write(20, 0);
  EXPECT_EQ(host_->reg_read(13), 0x20000FFCu);
}

TEST_P(CoreTest, FpbBreakpointHaltsBeforeTheInstruction) {
  reset_halt();
  host_->write32(FP_CTRL, 3);
  host_->write32(FP_COMP0, 0x40000105);  // 0x104, lower halfword
  host_->write32(FP_COMP0 + 4, 0x80000109);  // 0x10A, upper halfword: never reached
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(pc(), 0x104u);
  EXPECT_EQ(host_->read32(DFSR), 2u);  // BKPT
  EXPECT_EQ(host_->reg_read(0), 1u);
  // Stepped off with the comparator off, then resumed: once round the loop.
  host_->write32(FP_COMP0, 0);
  host_->step();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(pc(), 0x106u);
  host_->write32(FP_COMP0, 0x40000105);
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(pc(), 0x104u);
  EXPECT_EQ(host_->reg_read(0), 2u);
  // Upper halfword of the word at 0x104: the instruction at 0x106.
  host_->write32(FP_COMP0, 0x80000105);
  host_->reg_write(15, 0x100);
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(pc(), 0x106u);
  // Disabled unit: no halt.
  host_->write32(FP_CTRL, 2);
  host_->run();
  target_->advance(1000);
  EXPECT_FALSE(host_->read32(DHCSR) & S_HALT);
}

// A core resumed or stepped at a PC whose comparator is on halts again at
// once, the instruction not run; the same for a DWT PC comparator (DWTTRAP).
// A halt request at that PC is no different from a breakpoint stop.
TEST_P(CoreTest, ResumeAndStepAtAnActiveComparatorHaltWithoutRunning) {
  struct Case {
    const char* name;
    bool dwt, step, halted_by_request;
  } cases[] = {
      {"FPB, run", false, false, false},  {"FPB, step", false, true, false},
      {"DWT, run", true, false, false},   {"DWT, step", true, true, false},
      {"FPB set at a halted PC, run", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_halt();
    host_->write32(DEMCR, 1u << 24);  // TRCENA
    host_->reg_write(1, 1);
    host_->reg_write(15, c.halted_by_request ? 0x104 : 0x100);
    if (c.dwt) {
      host_->write32(DWT_COMP0, 0x104);
      host_->write32(DWT_COMP0 + 4, 0);
      host_->write32(DWT_COMP0 + 8, 4);  // PC match
    } else {
      host_->write32(FP_CTRL, 3);
      host_->write32(FP_COMP0, 0x40000105);
    }
    const uint32_t bits = c.dwt ? 4u : 2u;
    if (!c.halted_by_request) {
      host_->run();
      ASSERT_TRUE(host_->wait_halt());
      ASSERT_EQ(pc(), 0x104u);
      ASSERT_EQ(host_->read32(DFSR), bits);
    }
    const uint32_t r0 = host_->reg_read(0);
    for (int i = 0; i < 3; ++i) {
      host_->write32(DFSR, 0x1F);
      if (c.step) host_->step(); else host_->run();
      ASSERT_TRUE(host_->wait_halt());
      EXPECT_EQ(pc(), 0x104u);
      EXPECT_EQ(host_->read32(DFSR), bits);
      EXPECT_EQ(host_->reg_read(0), r0) << "nothing ran";
      EXPECT_FALSE(host_->read32(DHCSR) & S_RETIRE_ST);
    }
    host_->write32(DWT_COMP0 + 8, 0);
    host_->write32(FP_CTRL, 2);
  }
}

TEST_P(CoreTest, BkptHaltsAtTheInstructionAndHitsAgainUnlessPcMoves) {
  reset_halt();
  host_->reg_write(15, 0x10A);
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(pc(), 0x10Au);
  EXPECT_EQ(host_->read32(DFSR), 2u);
  host_->write32(DFSR, 2);
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(pc(), 0x10Au);  // a BKPT instruction is not skipped
}

TEST_P(CoreTest, DwtWatchpointHaltsAfterTheAccess) {
  reset_halt();
  struct Case { uint32_t addr, function, halted_pc; } cases[] = {
      {0x20000800, 6, 0x106},  // write by str at 0x104
      {0x20000804, 5, 0x108},  // read by ldr at 0x106
      {0x20000800, 7, 0x106},  // either
      {0x20000806, 5, 0x108},  // a byte inside the word read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    host_->write32(DWT_COMP0, c.addr);
    host_->write32(DWT_COMP0 + 4, 0);
    host_->write32(DWT_COMP0 + 8, c.function);
    host_->reg_write(15, 0x100);
    host_->run();
    ASSERT_TRUE(host_->wait_halt());
    EXPECT_EQ(pc(), c.halted_pc);
    EXPECT_EQ(host_->read32(DFSR), 4u);  // DWTTRAP
    host_->write32(DFSR, 4);
    EXPECT_TRUE(host_->read32(DWT_COMP0 + 8) & (1u << 24));   // MATCHED
    EXPECT_FALSE(host_->read32(DWT_COMP0 + 8) & (1u << 24));  // cleared by the read
  }
  // The comparator of the last pair, masked over 16 bytes.
  uint32_t last = DWT_COMP0 + 16 * (m3() ? 3 : 1);
  host_->write32(DWT_COMP0 + 8, 0);
  host_->write32(last, 0x2000080C);
  host_->write32(last + 4, 4);
  host_->write32(last + 8, 6);
  host_->reg_write(15, 0x100);
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(pc(), 0x106u);
  // Without TRCENA the DWT does not match.
  host_->write32(DEMCR, 0);
  host_->run();
  target_->advance(1000);
  EXPECT_FALSE(host_->read32(DHCSR) & S_HALT);
}

TEST_P(CoreTest, EachResetKindWithAndWithoutVectorCatch) {
  enum Kind { Line, VectReset, SysResetReq };
  for (Kind kind : {Line, VectReset, SysResetReq}) {
    for (bool vc : {true, false}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " catch " << vc);
      reset_halt();
      host_->reg_write(15, 0x104);
      host_->reg_write(0, 77);
      host_->write32(DEMCR, vc ? 0x01000001 : 0x01000000);
      host_->read32(DHCSR);  // clear S_RESET_ST
      switch (kind) {
        case Line:
          target_->set_reset_line(true);
          EXPECT_TRUE(host_->read32(DHCSR) & S_RESET_ST);
          target_->set_reset_line(false);
          break;
        case VectReset: host_->write32(AIRCR, 0x05FA0001); break;
        case SysResetReq: host_->write32(AIRCR, 0x05FA0004); break;
      }
      bool ignored = kind == VectReset && !m3();  // ARMv6-M has no VECTRESET
      uint32_t dhcsr = host_->read32(DHCSR);
      if (ignored) {
        EXPECT_FALSE(dhcsr & S_RESET_ST);
        EXPECT_TRUE(dhcsr & S_HALT);
        EXPECT_EQ(pc(), 0x104u);
        continue;
      }
      EXPECT_TRUE(dhcsr & S_RESET_ST);
      EXPECT_FALSE(host_->read32(DHCSR) & S_RESET_ST) << "clears on read";
      EXPECT_EQ(host_->read32(DEMCR), vc ? 0x01000001u : 0x01000000u) << "debug state survives";
      if (vc) {
        EXPECT_TRUE(dhcsr & S_HALT);
        EXPECT_EQ(pc(), 0x100u);
        EXPECT_EQ(host_->reg_read(13), 0x20001000u);
        EXPECT_EQ(host_->reg_read(16), 0x01000000u);
        EXPECT_TRUE(host_->read32(DFSR) & 8);  // VCATCH
      } else {
        EXPECT_FALSE(dhcsr & S_HALT);
        target_->advance(100);
        host_->halt();
        EXPECT_LT(host_->reg_read(0), 77u) << "ran from the reset vector";
      }
    }
  }
}

TEST_P(CoreTest, CodeWrittenByTheDebuggerRunsAsWritten) {
  reset_halt();
  // movs r0,#5 ; bkpt — run once, then patch to movs r0,#9 and run again.
  host_->write32(0x20000100, 0xBE002005);
  host_->reg_write(15, 0x20000100);
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(host_->reg_read(0), 5u);
  host_->write32(0x20000100, 0xBE002009);
  host_->reg_write(15, 0x20000100);
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(host_->reg_read(0), 9u);
}

// RAM code at kCode; every test writes its own.
constexpr uint32_t kCode = 0x20000100, kStack = 0x20000F00;
constexpr uint32_t CFSR = 0xE000ED28, HFSR = 0xE000ED2C, BFAR = 0xE000ED38, CCR = 0xE000ED14, SHCSR = 0xE000ED24;
constexpr uint32_t VC_HARDERR = 1u << 10, TRCENA = 1u << 24, DFSR_HALTED = 1, DFSR_BKPT = 2, DFSR_VCATCH = 8;
constexpr uint32_t HFSR_FORCED = 1u << 30, PRECISERR = 1u << 9, BFARVALID = 1u << 15, UNALIGNED = 1u << 24;

// A fault in the middle of a run is precise: the instructions before it ran
// once, and VC_HARDERR halts the core on HardFault entry, the frame stacked.
// Resumed, the handler returns past the faulting instruction.
TEST_P(CoreTest, FaultMidBlockIsPreciseAndEntersHardFault) {
  reset_halt();
  // adds r1,#1 ; ldr r2,[r0] ; adds r3,#1 ; b .
  host_->write32(kCode, 0x68023101);
  host_->write32(kCode + 4, 0xE7FE3301);
  host_->write32(DEMCR, TRCENA | VC_HARDERR);
  for (uint32_t r : {1u, 2u, 3u}) host_->reg_write(r, 0);
  host_->reg_write(0, 0x30000000);  // nothing there
  host_->reg_write(13, kStack);
  host_->reg_write(14, 0x12345679);
  host_->reg_write(15, kCode);
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(host_->read32(DFSR), DFSR_VCATCH);
  EXPECT_EQ(pc(), kHardFaultHandler);
  EXPECT_EQ(target_->stats().core_faults, 1u);
  EXPECT_EQ(host_->reg_read(16), 0x01000003u) << "Handler mode, HardFault";
  EXPECT_EQ(host_->reg_read(1), 1u) << "the adds before the fault ran once";
  EXPECT_EQ(host_->reg_read(3), 0u) << "nothing after it ran";
  EXPECT_EQ(host_->reg_read(14), 0xFFFFFFF9u) << "EXC_RETURN: Thread mode, main stack";
  const uint32_t sp = host_->reg_read(13);
  EXPECT_EQ(sp, kStack - 0x20);
  const uint32_t frame[] = {0x30000000, 1, 0, 0, host_->reg_read(12), 0x12345679, kCode + 2, 0x01000000};
  for (int i = 0; i < 8; ++i) {
    if (i == 4) continue;  // r12: whatever it was
    EXPECT_EQ(host_->read32(sp + 4 * i), frame[i]) << "frame word " << i;
  }
  if (m3()) {
    EXPECT_EQ(host_->read32(CFSR), PRECISERR | BFARVALID);
    EXPECT_EQ(host_->read32(BFAR), 0x30000000u);
    EXPECT_EQ(host_->read32(HFSR), HFSR_FORCED) << "BusFault is disabled: escalated";
  }
  // The handler returns to the instruction after the load.
  host_->write32(DFSR, 0x1F);
  host_->run();
  target_->advance(200);
  host_->halt();
  EXPECT_EQ(pc(), kCode + 6);
  EXPECT_EQ(host_->reg_read(16), 0x01000000u) << "back in Thread mode";
  EXPECT_EQ(host_->reg_read(13), kStack);
  EXPECT_EQ(host_->reg_read(1), 1u);
  EXPECT_EQ(host_->reg_read(3), 1u);
  EXPECT_EQ(host_->reg_read(14), 0x12345679u);
}

// Thread mode on the process stack: the frame goes there, LR = 0xFFFFFFFD,
// the handler runs on the main stack, and the return goes back to the
// process stack.
TEST_P(CoreTest, FaultOnTheProcessStackReturnsToIt) {
  reset_halt();
  host_->write32(kCode, 0x68023101);   // adds r1,#1 ; ldr r2,[r0]
  host_->write32(kCode + 4, 0xE7FE3301);  // adds r3,#1 ; b .
  host_->write32(DEMCR, TRCENA | VC_HARDERR);
  host_->reg_write(0, 0x30000000);
  host_->reg_write(1, 0);
  host_->reg_write(18, 0x20000E00);  // PSP
  host_->reg_write(17, kStack);      // MSP
  host_->reg_write(20, 2u << 24);    // CONTROL.SPSEL
  host_->reg_write(15, kCode);
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(pc(), kHardFaultHandler);
  EXPECT_EQ(host_->reg_read(14), 0xFFFFFFFDu);
  EXPECT_EQ(host_->reg_read(18), 0x20000E00u - 0x20) << "frame on the process stack";
  EXPECT_EQ(host_->reg_read(13), kStack) << "the handler runs on the main stack";
  EXPECT_EQ(host_->read32(0x20000E00 - 0x20 + 24), kCode + 2);
  // The flash handler finds its frame on the main stack; here the debugger
  // does its work on the process stack's frame and lets it return.
  host_->write32(0x20000E00 - 0x20 + 24, kCode + 4);
  host_->reg_write(15, kHardFaultHandler + 6);  // bx lr
  host_->write32(DFSR, 0x1F);
  host_->run();
  target_->advance(200);
  host_->halt();
  EXPECT_EQ(pc(), kCode + 6);
  EXPECT_EQ(host_->reg_read(13), 0x20000E00u) << "back on the process stack";
  EXPECT_EQ(host_->reg_read(18), 0x20000E00u);
  EXPECT_EQ(host_->reg_read(17), kStack);
  EXPECT_EQ(host_->reg_read(20) >> 24 & 2u, 2u);
  EXPECT_EQ(host_->reg_read(3), 1u);
}

// Each access, run with VC_HARDERR: a fault halts on HardFault entry with the
// stacked PC at the access and its store undone; an allowed one reaches the
// BKPT after it.
TEST_P(CoreTest, AlignmentFaultsFollowTheArchitecture) {
  struct Case {
    const char* name;
    uint32_t insn;  // at kCode (a 32-bit one as its two halfwords), then bkpt
    bool wide;
    uint32_t r0;
    bool trap;      // CCR.UNALIGN_TRP (ARMv7-M only)
    bool m0_faults, m3_faults;
  } cases[] = {
      {"ldr word aligned", 0x6802, false, 0x20000400, false, false, false},
      {"ldr word +1", 0x6802, false, 0x20000401, false, true, false},
      {"ldrh odd", 0x8802, false, 0x20000401, false, true, false},
      {"str word +2", 0x6002, false, 0x20000402, false, true, false},
      {"ldrb odd", 0x7802, false, 0x20000401, false, false, false},
      {"ldm +2", 0xC80C, false, 0x20000402, false, true, true},
      {"stm +2", 0xC00C, false, 0x20000402, false, true, true},
      {"ldr word +1, UNALIGN_TRP", 0x6802, false, 0x20000401, true, true, true},
      {"ldrh odd, UNALIGN_TRP", 0x8802, false, 0x20000401, true, true, true},
      {"ldrd +2 (M3)", 0x2300E9D0, true, 0x20000402, false, false, true},  // ldrd r2,r3,[r0]
  };
  for (const Case& c : cases) {
    if (c.wide && !m3()) continue;
    SCOPED_TRACE(c.name);
    reset_halt();
    host_->write32(DEMCR, TRCENA | VC_HARDERR);
    if (m3()) host_->write32(CCR, c.trap ? 8u : 0u);
    host_->write32(kCode, c.wide ? c.insn : 0xBE000000u | c.insn);
    host_->write32(kCode + 4, 0xBE00BE00);
    host_->write32(0x20000400, 0x44332211);
    host_->write32(0x20000404, 0x88776655);
    host_->write32(0x20000408, 0xCCBBAA99);
    for (uint32_t r : {2u, 3u}) host_->reg_write(r, 0xA5A5A5A5);
    host_->reg_write(0, c.r0);
    host_->reg_write(13, kStack);
    host_->reg_write(15, kCode);
    host_->write32(CFSR, 0xFFFFFFFF);
    host_->write32(HFSR, 0xFFFFFFFF);
    host_->run();
    ASSERT_TRUE(host_->wait_halt());
    const bool faults = m3() ? c.m3_faults : c.m0_faults;
    if (!faults) {
      EXPECT_EQ(host_->read32(DFSR), DFSR_BKPT);
      EXPECT_EQ(pc(), kCode + (c.wide ? 4 : 2));
      continue;
    }
    EXPECT_EQ(host_->read32(DFSR), DFSR_VCATCH);
    EXPECT_EQ(pc(), kHardFaultHandler);
    EXPECT_EQ(host_->read32(host_->reg_read(13) + 24), kCode) << "stacked PC: the access";
    EXPECT_EQ(host_->read32(host_->reg_read(13)), c.r0) << "stacked r0: no writeback";
    EXPECT_EQ(host_->read32(0x20000400), 0x44332211u) << "no store happened";
    EXPECT_EQ(host_->read32(0x20000404), 0x88776655u);
    EXPECT_EQ(host_->read32(host_->reg_read(13) + 8), 0xA5A5A5A5u) << "stacked r2: not loaded";
    if (m3()) {
      EXPECT_EQ(host_->read32(CFSR), UNALIGNED);
      EXPECT_EQ(host_->read32(HFSR), HFSR_FORCED);
    }
  }
}

// ARMv6-M keeps of the 32-bit Thumb instructions only BL, MSR, MRS, DMB, DSB
// and ISB, and has no CBZ, CBNZ or IT: the rest are UNDEFINED and the M0
// takes HardFault at the instruction; the M3 runs every one to the BKPT.
TEST_P(CoreTest, ThumbTwoBeyondArmV6MIsUndefinedOnTheM0) {
  struct Case {
    const char* name;
    uint32_t insn;  // at kCode: a 32-bit one as its two halfwords, or a 16-bit one and a bkpt
    bool v6m;       // also ARMv6-M
    uint32_t bkpt_at;  // where the M3 (and the M0 for v6m) halts, from kCode
  } cases[] = {
      {"udiv r2,r0,r1", 0xF2F1FBB0, false, 4},   {"sdiv r2,r0,r1", 0xF2F1FB90, false, 4},
      {"movw r2,#0x1234", 0x2234F241, false, 4}, {"movt r2,#0x1234", 0x2234F2C1, false, 4},
      {"ldrd r2,r3,[r0]", 0x2300E9D0, false, 4}, {"add.w r2,r0,r1", 0x0201EB00, false, 4},
      {"cbz r0", 0xBE00B100, false, 4},          {"cbnz r1", 0xBE00B901, false, 4},
      {"it eq; moveq r2,r2", 0x4612BF08, false, 4},
      {"bl .+4", 0xF800F000, true, 4},           {"mrs r2,primask", 0x8210F3EF, true, 4},
      {"msr primask,r0", 0x8810F380, true, 4},   {"dsb", 0x8F4FF3BF, true, 4},
      {"dmb", 0x8F5FF3BF, true, 4},              {"isb", 0x8F6FF3BF, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_halt();
    host_->write32(DEMCR, TRCENA | VC_HARDERR);
    host_->write32(kCode, c.insn);
    host_->write32(kCode + 4, 0xBE00BE00);
    host_->reg_write(0, 0);
    host_->reg_write(1, 3);
    host_->reg_write(13, kStack);
    host_->reg_write(15, kCode);
    const uint64_t faults = target_->stats().core_faults;
    host_->run();
    ASSERT_TRUE(host_->wait_halt());
    if (m3() || c.v6m) {
      EXPECT_EQ(host_->read32(DFSR), DFSR_BKPT);
      EXPECT_EQ(pc(), kCode + c.bkpt_at);
      EXPECT_EQ(target_->stats().core_faults, faults);
      continue;
    }
    EXPECT_EQ(host_->read32(DFSR), DFSR_VCATCH);
    EXPECT_EQ(pc(), kHardFaultHandler);
    EXPECT_EQ(host_->read32(host_->reg_read(13) + 24), kCode) << "stacked PC: the instruction";
    EXPECT_EQ(target_->stats().core_faults, faults + 1);
  }
}

// CCR.DIV_0_TRP (ARMv7-M): SDIV or UDIV by zero takes UsageFault DIVBYZERO,
// escalated to HardFault while UsageFault is disabled; clear, the result is 0.
TEST(CoreFaults, DivideByZeroTrapsOnlyWithDiv0Trp) {
  constexpr uint32_t DIVBYZERO = 1u << 25, USGFAULTENA = 1u << 18, DIV_0_TRP = 1u << 4;
  struct Case {
    const char* name;
    uint32_t insn, ccr, shcsr, r1;
    uint32_t vector;  // taken, or 0: runs to the bkpt
    uint32_t hfsr;
    bool skipped = false;  // behind "cmp r0,r0; it ne": its condition fails
  } cases[] = {
      {"udiv by 0, trap off", 0xF2F1FBB0, 0, 0, 0, 0, 0},
      {"udiv by 3, trap on", 0xF2F1FBB0, DIV_0_TRP, 0, 3, 0, 0},
      {"udiv by 0, trap on", 0xF2F1FBB0, DIV_0_TRP, 0, 0, 3, HFSR_FORCED},
      {"sdiv by 0, trap on", 0xF2F1FB90, DIV_0_TRP, 0, 0, 3, HFSR_FORCED},
      {"udiv by 0, UsageFault on", 0xF2F1FBB0, DIV_0_TRP, USGFAULTENA, 0, 6, 0},
      {"udiv by 0 skipped by IT", 0xF2F1FBB0, DIV_0_TRP, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Target target(sim::TargetConfig{.chip = "CORTEX-M", .core = CoreKind::M3, .flash_file = {}});
    sim::DebugPort dp(target, sim::sw_dp_idcode(CoreKind::M3));
    SwdHost host(target, dp);
    host.connect();
    host.halt();
    host.write32(0xE000ED08, 0x20000000);    // VTOR: a table in RAM
    host.write32(0x20000018, kCode + 0x41);  // UsageFault: bkpt at kCode + 0x40
    host.write32(0x2000000C, kCode + 0x81);  // HardFault: bkpt at kCode + 0x80
    host.write32(kCode + 0x40, 0xBE01BE01);
    host.write32(kCode + 0x80, 0xBE02BE02);
    const uint32_t at = c.skipped ? kCode + 4 : kCode;
    host.write32(kCode, 0xBF184280);  // cmp r0,r0 ; it ne
    host.write32(at, c.insn);
    host.write32(at + 4, 0xBE00BE00);
    host.write32(CCR, c.ccr);
    host.write32(SHCSR, c.shcsr);
    host.reg_write(0, 12);
    host.reg_write(1, c.r1);
    host.reg_write(2, 0xA5A5A5A5);
    host.reg_write(13, kStack);
    host.reg_write(15, kCode);
    host.reg_write(16, 0x01000000);
    host.run();
    ASSERT_TRUE(host.wait_halt());
    if (!c.vector) {
      EXPECT_EQ(host.reg_read(15), at + 4);
      EXPECT_EQ(host.reg_read(2), c.skipped ? 0xA5A5A5A5u : c.r1 ? 12 / c.r1 : 0u);
      EXPECT_EQ(host.read32(CFSR), 0u);
      continue;
    }
    EXPECT_EQ(host.reg_read(15), c.vector == 6 ? kCode + 0x40 : kCode + 0x80);
    EXPECT_EQ(host.reg_read(16) & 0x1FF, c.vector);
    EXPECT_EQ(host.read32(CFSR), DIVBYZERO);
    EXPECT_EQ(host.read32(HFSR), c.hfsr);
    EXPECT_EQ(host.read32(host.reg_read(13) + 24), at) << "stacked PC: the divide";
    EXPECT_EQ(host.read32(host.reg_read(13) + 8), 0xA5A5A5A5u) << "r2 not written";
  }
}

// With UsageFault enabled the M3 takes it (vector 6) rather than HardFault.
TEST(CoreFaults, EnabledUsageFaultIsTakenWithoutEscalation) {
  sim::Target target(sim::TargetConfig{.chip = "CORTEX-M", .core = CoreKind::M3, .flash_file = {}});
  sim::DebugPort dp(target, sim::sw_dp_idcode(CoreKind::M3));
  SwdHost host(target, dp);
  host.connect();
  host.halt();
  host.write32(0xE000ED08, 0x20000000);          // VTOR: a table in RAM
  host.write32(0x20000018, kCode + 0x41);        // UsageFault: bkpt at kCode + 0x40
  host.write32(0x2000000C, kCode + 0x81);        // HardFault: bkpt at kCode + 0x80
  host.write32(kCode + 0x40, 0xBE01BE01);
  host.write32(kCode + 0x80, 0xBE02BE02);
  host.write32(kCode, 0xBE00C80C);                // ldm r0!,{r2,r3}
  host.write32(SHCSR, 1u << 18);                  // USGFAULTENA
  host.reg_write(0, 0x20000402);
  host.reg_write(13, kStack);
  host.reg_write(15, kCode);
  host.reg_write(16, 0x01000000);
  host.run();
  ASSERT_TRUE(host.wait_halt());
  EXPECT_EQ(host.reg_read(15), kCode + 0x40);
  EXPECT_EQ(host.reg_read(16) & 0x1FF, 6u);
  EXPECT_EQ(host.read32(SHCSR) & 0xF, 8u) << "USGFAULTACT";
  EXPECT_EQ(host.read32(CFSR), UNALIGNED);
  EXPECT_EQ(host.read32(HFSR), 0u) << "not escalated";
}

// Lockup only where the architecture puts it: a fault inside the HardFault
// handler (here: the handler, caught on entry, is sent to the faulting load
// again). A halt ends it.
TEST_P(CoreTest, FaultInsideHardFaultLocksUp) {
  reset_halt();
  host_->write32(kCode, 0xE7FE6802);  // ldr r2,[r0] ; b .
  host_->write32(DEMCR, TRCENA | VC_HARDERR);
  host_->reg_write(0, 0x30000000);
  host_->reg_write(13, kStack);
  host_->reg_write(15, kCode);
  host_->run();
  ASSERT_TRUE(host_->wait_halt());
  ASSERT_EQ(pc(), kHardFaultHandler);
  host_->reg_write(15, kCode);  // still in Handler mode, HardFault active
  host_->run();
  target_->advance(100);
  EXPECT_TRUE(host_->read32(DHCSR) & S_LOCKUP);
  EXPECT_FALSE(host_->read32(DHCSR) & S_HALT) << "no second vector catch: no HardFault entry";
  host_->halt();  // a locked-up core can still be halted
  EXPECT_TRUE(host_->read32(DHCSR) & S_HALT);
  EXPECT_EQ(pc(), 0xFFFFFFFEu);
}

// A step onto a faulting instruction ends at the handler's first instruction.
TEST_P(CoreTest, StepIntoAFaultHaltsInTheHandler) {
  reset_halt();
  host_->write32(kCode, 0xE7FE6802);  // ldr r2,[r0] ; b .
  host_->reg_write(0, 0x30000000);
  host_->reg_write(13, kStack);
  host_->reg_write(15, kCode);
  host_->step();
  ASSERT_TRUE(host_->wait_halt());
  EXPECT_EQ(host_->read32(DFSR), DFSR_HALTED);
  EXPECT_EQ(pc(), kHardFaultHandler);
  EXPECT_EQ(host_->read32(host_->reg_read(13) + 24), kCode);
}

TEST_P(CoreTest, NeverHaltFaultIgnoresHaltRequestsAndBreakpoints) {
  reset_halt();
  target_->faults().never_halt = true;
  host_->write32(FP_CTRL, 3);
  host_->write32(FP_COMP0, 0x40000105);
  host_->run();
  EXPECT_FALSE(host_->wait_halt(20));
  host_->halt();
  EXPECT_FALSE(host_->read32(DHCSR) & S_HALT);
  target_->faults().never_halt = false;
  host_->halt();
  EXPECT_TRUE(host_->read32(DHCSR) & S_HALT);
}

INSTANTIATE_TEST_SUITE_P(Cores, CoreTest,
                         ::testing::Values(Core{CoreKind::M3, "M3"}, Core{CoreKind::M0, "M0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Chips, FindChipAndCoreChoice) {
  ASSERT_NE(sim::find_chip("lm3s6422"), nullptr);
  EXPECT_EQ((sim::find_chip("lm3s6422")->did1 >> 16) & 0xFF, 0x82u);  // its own part number
  ASSERT_NE(sim::find_chip("LM3S811"), nullptr);
  EXPECT_EQ(sim::find_chip("LM3S811")->did1, sim::find_chip("LM3S6432")->did1);  // the family row
  EXPECT_EQ(sim::find_chip("LM4F120"), nullptr);
  EXPECT_EQ(sim::find_chip(""), nullptr);
  EXPECT_THROW(sim::Target(sim::TargetConfig{.chip = "NOPE", .core = {}, .flash_file = {}}), std::invalid_argument);
  EXPECT_THROW(sim::Target(sim::TargetConfig{.chip = "LM3S6432", .core = CoreKind::M0, .flash_file = {}}),
               std::invalid_argument);
  EXPECT_THROW(sim::Target(sim::TargetConfig{.chip = "CORTEX-M", .core = {}, .flash_file = {}}),
               std::invalid_argument);
  EXPECT_THROW(sim::Target(sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = "/nonexistent/dir/f"}),
               std::runtime_error);
}

}  // namespace

namespace {

TEST(TargetOptions, FpbComparatorCountIsConfigurable) {
  for (int n : {2, 8, 15}) {
    SCOPED_TRACE(n);
    sim::Target t(sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}, .fpb_code_comparators = n});
    uint32_t ctrl = 0;
    ASSERT_TRUE(t.mem_read(FP_CTRL, 4, ctrl));
    EXPECT_EQ((ctrl >> 4) & 0xF, uint32_t(n));
    EXPECT_EQ((ctrl >> 8) & 0xF, 2u);
    // The last literal comparator holds what is written; the one after it is not there.
    uint32_t last = FP_COMP0 + 4 * (n + 1), v = 0;
    t.mem_write(last, 4, 0x40000101);
    t.mem_write(last + 4, 4, 0x40000101);
    t.mem_read(last, 4, v);
    EXPECT_EQ(v, 0x40000101u);
    t.mem_read(last + 4, 4, v);
    EXPECT_EQ(v, 0u);
  }
  EXPECT_THROW(sim::Target(sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {},
                                             .fpb_code_comparators = 16}),
               std::invalid_argument);
}

TEST(TargetOptions, BusLogRecordsTheDebuggersAccessesOnly) {
  sim::Target target(sim::TargetConfig{.chip = "LM3S6432", .core = {}, .flash_file = {}});
  sim::DebugPort dp(target, sim::sw_dp_idcode(sim::CoreKind::M3));
  SwdHost host(target, dp);
  host.connect();
  host.halt();
  target.enable_bus_log(true);
  host.write32(0x20000000, 0xE7FE6808);  // ldr r0,[r1] ; b .
  host.reg_write(1, 0x400FE000);
  host.reg_write(15, 0x20000000);
  host.run();
  target.advance(100);  // the core reads DID0 on its own: not logged
  host.read32(0x400FE000);
  host.ap_write(0x04, 0x30000000);
  uint32_t v = 0;
  host.xfer(true, true, 3, v);  // faults on the bus
  host.dp_write(0, 1u << 2);
  int did0_reads = 0;
  for (const sim::BusAccess& a : target.bus_log()) did0_reads += a.addr == 0x400FE000 && !a.write;
  EXPECT_EQ(did0_reads, 1);
  const sim::BusAccess& fault = target.bus_log().back();
  EXPECT_EQ(fault.addr, 0x30000000u);
  EXPECT_FALSE(fault.ok);
  EXPECT_EQ(target.bus_log().front().addr, 0x20000000u);
  EXPECT_TRUE(target.bus_log().front().write);
  target.clear_bus_log();
  EXPECT_TRUE(target.bus_log().empty());
}

}  // namespace
