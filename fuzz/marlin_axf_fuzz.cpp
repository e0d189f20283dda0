// The partner plug-in's FLM reader (libelf) on any file: the device record, the
// symbols and section sizes, the copy into a buffer, and the placing in the RAM
// of a target that only records what it is sent (every write inside the block).
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "marlin/axf.h"
#include "marlin/ice_exception.h"

namespace {

constexpr uint32_t kRamBase = 0x20000000, kRamSize = 0x4000;

class RecordingIce : public CICE {
 public:
  u32 GetFamilyId() override { return 0; }
  u32 Cmd_Stop() override { return 0; }
  bool Cmd_IsHalted(u32* pc) override {
    if (pc != nullptr) *pc = 0;
    return true;
  }
  void Cmd_WriteMemory(u32 address, const u8*, u32 length, bool) override {
    FUZZ_CHECK(address >= kRamBase && uint64_t{address} + length <= uint64_t{kRamBase} + kRamSize);
  }
  void Cmd_ReadMemory(u32, u8* buffer, u32 length, bool) override { std::fill(buffer, buffer + length, 0xFF); }
  // Nothing of the breakpoint unit or semihosting is reached by loading.
  u32 GetPC() override { return 0; }
  void SetPC(u32) override {}
  void Cmd_InitBreakPointUnit() override {}
  bool Cmd_SetSWBreakPoint(u32) override { return false; }
  void Cmd_ClrSWBreakPoint(BPMap::iterator) override {}
  bool Cmd_SetHWBreakPoint(u32) override { return false; }
  void Cmd_DelHWBreakPoint(BPMap::iterator) override {}
  bool Cmd_SetFlashBreakPoint(u32) override { return false; }
  void Cmd_ClrFlashBreakPoint(BPMap::iterator) override {}
  void GetBkptOpcode(u32* opcode, u32* size) override { *opcode = 0xBE00, *size = 2; }
  bool GetSemihostRequest(u32*, u32) override { return false; }
  void DoSemihost(u32*, u32) override {}
  bool SetSemihostResult(u32*, u32) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::write_file("algo.FLM", data, size);
  RecordingIce ice;
  CAxf_M0 axf(&ice);
  try {
    if (!axf.Load(ice_from_utf8(path))) return 0;
    uint32_t dscr = 0, code = 0, prg = 0;
    axf.GetSectionSizes(&dscr, &code, &prg);
    for (const char* name : {"Init", "UnInit", "EraseChip", "EraseSector", "ProgramPage", "FlashDevice"})
      axf.FindSymbol(name);
    std::vector<uint8_t> buffer(0x4000);
    axf.CopyToBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (axf.LoadToRAM(kRamBase, kRamSize, 0x100, 0x400)) {
      const AlgoRamLayout& l = axf.Layout();
      FUZZ_CHECK(l.freeStart < l.ramEnd && l.bufferStart <= l.freeStart);
    }
    axf.GetFlashSize();
  } catch (const CICEException&) {
  }
  return 0;
}
