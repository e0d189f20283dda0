// The chip families' own operations (ISP flash access, boot selection, flash
// information, the flash-breakpoint commit) against the partner chips that
// zusim simulates behind its Mar-Lin adapter, over the HID transport's
// simulator backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "marlin/ice_family.h"
#include "marlin/trace.h"
#include "sim_client.h"

namespace {

using VC7xx = CICE_VC7xx<CICE_M0_Cache>;
using RB3x = CICE_RB3x<CICE_M0_Cache>;

constexpr u32 kPwrCtl = 0x50000200;

// A zusim daemon with one partner chip, and the environment that sends the
// plug-in's HID transport to it.
struct Zusim {
  explicit Zusim(const std::string& chip) {
    up = zusim.start({"--chip", chip});
    if (up) setenv("TARVEX_SIM", zusim.socket().c_str(), 1);
  }
  ~Zusim() { unsetenv("TARVEX_SIM"); }
  simtest::ZusimProcess zusim;
  bool up = false;
};

// What the plug-in's connect does: open, set up the link, reset with the
// boot selection of "FlashSelect".
template <class Family>
std::unique_ptr<Family> Connect() {
  auto ice = std::make_unique<Family>();
  ice->SetParam("FlashSelect", "APROM");
  ice->Open(false);
  if (!ice->IsOpen()) return nullptr;
  ice->Cmd_GetVersion(nullptr, nullptr, nullptr, nullptr);
  ice->Cmd_SetupLink(4096, 3300, false, nullptr, nullptr);
  if (!ice->Cmd_CheckConnect()) return nullptr;
  ice->Cmd_Reset(0, 0);
  return ice;
}

template <class Fn>
std::string Thrown(Fn fn) {
  try {
    fn();
  } catch (const CICEException& e) {
    return ice_text(e);
  }
  return "";
}

// The chip's flash information as each family reads it: the device ID, and
// for the VC7xx the configuration words at the ISP addresses the family uses.
template <class Family>
void ExpectFlashInfo(const char* chip, u32 aprom) {
  SCOPED_TRACE(chip);
  Zusim sim(chip);
  ASSERT_TRUE(sim.up) << sim.zusim.output();
  auto ice = Connect<Family>();
  ASSERT_NE(ice, nullptr);
  EXPECT_TRUE(ice->CheckFlashDevice());
  u32 base = 1;
  u32 size = 0;
  EXPECT_EQ(Thrown([&] { ice->GetFlashInfo(&base, &size); }), "");
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(size, aprom);
  ice->SetParam("FlashSelect", "LDROM");
  EXPECT_EQ(Thrown([&] { ice->GetFlashInfo(&base, &size); }), "");
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(size, 4096u);
  // ISP mode is off again after each.
  EXPECT_EQ(ice->Cmd_ReadWord(FMC_CTL, false) & 1, 0u);
}

// A small program at `base` (a CPU address) in the layout a reset starts:
// vector table, then "movs r0,#mark; bkpt" at base + 0x40.
std::vector<u8> Program(u8 mark) {
  std::vector<u8> image(512, 0xFF);
  const u32 words[] = {0x20001000, 0x41};
  std::memcpy(image.data(), words, sizeof words);
  const u8 code[] = {mark, 0x20, 0x00, 0xBE};
  std::memcpy(image.data() + 0x40, code, sizeof code);
  return image;
}

// Erases and writes one page through the adapter's flash commands (ISP address).
void WritePage(VC7xx& ice, u32 isp, const std::vector<u8>& page) {
  ice.Cmd_SetFlashMode(0);
  ice.Cmd_EraseFlash(isp, 512);
  ice.Cmd_WriteFlashMemory(isp, page.data(), 512);
  ice.Cmd_SetFlashMode(3);
}

// Runs from the reset that "FlashSelect" asks for to the program's BKPT; r0.
u32 RunFromReset(VC7xx& ice, const char* select) {
  ice.SetParam("FlashSelect", select);
  ice.Cmd_Reset(0, 0);
  EXPECT_EQ(ice.Cmd_ReadReg(15) & ~1u, 0x40u) << select;
  ice.Cmd_Run();
  for (int i = 0; i < 1000 && !ice.Cmd_IsHalted(nullptr); ++i) {
  }
  EXPECT_TRUE(ice.Cmd_IsHalted(nullptr));
  return ice.Cmd_ReadReg(0);
}

}  // namespace

TEST(MarlinChipZusim, FlashInformationOnBothFamilies) {
  ExpectFlashInfo<VC7xx>("VC7128", 0x20000);
  ExpectFlashInfo<RB3x>("RB3064", 0x10000);
}

TEST(MarlinChipZusim, IspNeedsTheFlashClock) {
  Zusim sim("VC7128");
  ASSERT_TRUE(sim.up) << sim.zusim.output();
  auto ice = Connect<VC7xx>();
  ASSERT_NE(ice, nullptr);
  CFlash_VC7xx<VC7xx> isp(ice.get());
  u32 id = 0;
  isp.ExecuteCommand(ISP_CMD_DEVICE_ID, 0, nullptr, &id);
  EXPECT_NE(id, 0u);
  ice->EnableFlashClock(false);
  EXPECT_EQ(Thrown([&] { isp.ExecuteCommand(ISP_CMD_DEVICE_ID, 0, nullptr, &id); }),
            "Can not execute flash command.");
  ice->EnableFlashClock(true);
  EXPECT_EQ(Thrown([&] { isp.ExecuteCommand(ISP_CMD_DEVICE_ID, 0, nullptr, &id); }), "");
}

TEST(MarlinChipZusim, FlashBreakpointCommitStartsTheStoppedFlashClockAndStopsItAgain) {
  Zusim sim("VC7128");
  ASSERT_TRUE(sim.up) << sim.zusim.output();
  auto ice = Connect<VC7xx>();
  ASSERT_NE(ice, nullptr);
  WritePage(*ice, 0, Program(0x11));
  ice->EnableFlashClock(false);
  ASSERT_EQ(ice->Cmd_ReadWord(kPwrCtl, false) & 4, 0u);
  ASSERT_TRUE(ice->Cmd_SetFlashBreakPoint(0x40));
  ASSERT_TRUE(ice->Cmd_SwapFlashBreakPoint(nullptr, nullptr));
  EXPECT_EQ(ice->Cmd_ReadWord(0x40, false), 0xBE00BE18u) << "the BKPT is in flash";
  EXPECT_EQ(ice->Cmd_ReadWord(kPwrCtl, false) & 4, 0u) << "the clock is off again";
}

TEST(MarlinChipZusim, BootFromLdromRunsTheLdrom) {
  Zusim sim("VC7128");
  ASSERT_TRUE(sim.up) << sim.zusim.output();
  auto ice = Connect<VC7xx>();
  ASSERT_NE(ice, nullptr);
  WritePage(*ice, 0, Program(0x11));
  WritePage(*ice, ISP_LDROM_BASE, Program(0x22));
  EXPECT_EQ(RunFromReset(*ice, "LDROM"), 0x22u);
  EXPECT_EQ(ice->Cmd_ReadWord(FMC_CTL, false) & FMC_CTL_BOOT_LDROM, FMC_CTL_BOOT_LDROM);

  // A flash breakpoint while the LDROM is at 0 goes into the LDROM's page.
  ASSERT_TRUE(ice->Cmd_SetFlashBreakPoint(0x40));
  ASSERT_TRUE(ice->Cmd_SwapFlashBreakPoint(nullptr, nullptr));
  EXPECT_EQ(ice->Cmd_ReadWord(0x40, false), 0xBE00BE18u);
  {
    CFlash_VC7xx<VC7xx> isp(ice.get());
    u32 aprom = 0;
    isp.ExecuteCommand(ISP_CMD_READ, 0x40, nullptr, &aprom);
    EXPECT_EQ(aprom, 0xBE002011u) << "the APROM is untouched";
  }
  EXPECT_EQ(RunFromReset(*ice, "APROM"), 0x11u);
  EXPECT_EQ(ice->Cmd_ReadWord(FMC_CTL, false) & FMC_CTL_BOOT_LDROM, 0u);
}
