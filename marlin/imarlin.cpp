// The plug-in's C interface: the uplevel table and the plugin_flash_port table
// over one adapter object and one flash-algorithm runner. No exception leaves
// through a table or an entry point.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lowlevel/devdb/device.h"
#include "lowlevel/bridges/plugin_flash_port.h"
#include "lowlevel/uplevel/uplevel.h"
#include "marlin/axf.h"
#include "marlin/ice_family.h"
#include "marlin/imarlin.h"
#include "platform/clock.h"

#define MARLIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using CICE_RB3xChip = CICE_RB3x<CICE_M0_Cache>;
using CICE_VC7xxChip = CICE_VC7xx<CICE_M0_Cache>;

CICE_M0_Cache* g_ice = nullptr;
CAxf_M0* g_axf = nullptr;
device_info* g_deviceInfo = nullptr;
adapter_setting* g_adapterSetting = nullptr;
uplevel g_uplevel;
plugin_flash_port g_flashPort;
// What the last disconnect left in the target; empty when nothing.
std::string g_leftBehind;

constexpr uint32_t kDHCSR = 0xE000EDF0;
constexpr uint32_t kS_HALT = 1u << 17;
constexpr uint32_t kRamStart = 0x20000000;
constexpr uint32_t kFnErase = 1;
constexpr uint32_t kFnProgram = 2;
constexpr uint32_t kFnRead = 4;

void drop_objects() {
  delete g_axf;  // first: it refers to the adapter object
  g_axf = nullptr;
  delete g_ice;
  g_ice = nullptr;
}

// The chip family by the device name's first letter: 'R' RB3x, 'V' VC7xx, else 0.
char family_of(const device_info* device) {
  if (device == nullptr || device->name == nullptr) return 0;
  const char c = device->name[0];
  if (c == 'R' || c == 'r') return 'R';
  if (c == 'V' || c == 'v') return 'V';
  return 0;
}

// Runs the algorithm's UnInit for the function code once Init has returned.
class FlashOpGuard {
 public:
  explicit FlashOpGuard(uint32_t fnc) : m_fnc(fnc) {}
  ~FlashOpGuard() {
    try {
      g_axf->UnInit(m_fnc);
    } catch (const CICEException&) {
    }
  }
  FlashOpGuard(const FlashOpGuard&) = delete;
  FlashOpGuard& operator=(const FlashOpGuard&) = delete;

 private:
  uint32_t m_fnc;
};

// --- uplevel slots ----------------------------------------------------------------

int up_init(device_info* device, adapter_setting* setting) {
  drop_objects();
  g_leftBehind.clear();
  const char family = family_of(device);
  if (family == 0) return 0;
  g_ice = family == 'R' ? static_cast<CICE_M0_Cache*>(new CICE_RB3xChip) : new CICE_VC7xxChip;
  g_axf = new CAxf_M0(g_ice);
  g_deviceInfo = device;
  g_adapterSetting = setting;
  return 1;
}

int up_connect() {
  if (g_ice == nullptr) return 0;
  bool found = false;
  try {
    g_ice->SetParam("FlashSelect", "APROM");
    g_ice->Open(false);
    found = g_ice->IsOpen();
    g_ice->Cmd_GetVersion(nullptr, nullptr, nullptr, nullptr);
    g_ice->Cmd_SetupLink(4096, 3300, false, nullptr, nullptr);
    const bool connected = g_ice->Cmd_CheckConnect();
    g_ice->Cmd_Reset(0, 0);
    errno = 0;  // a target that does not answer is no failure of the adapter's
    return connected ? 1 : 0;
  } catch (const CICEException&) {
    // The caller names the cause: access refused, no adapter, or an adapter
    // that stopped answering (a failed transfer). An error the adapter
    // reported is the target's.
    int cause = 0;
    if (g_ice->AccessDenied()) cause = EACCES;
    else if (!found) cause = ENODEV;
    else if (g_ice->GetLastCmdError() == -1) cause = EIO;
    // The runner refers to the adapter object, so both go.
    drop_objects();
    errno = cause;
    return 0;
  }
}

void up_disconnect(int32_t runAfter) {
  g_leftBehind.clear();
  if (g_ice != nullptr) {
    if (runAfter != 0) {
      try {
        g_ice->Cmd_ResetAndRun();
      } catch (const CICEException&) {
      }
    }
    // Closed in every case, so that the breakpoints leave the target.
    try {
      g_ice->Close();
    } catch (const CICEException&) {
    }
    // A clean-up that could not reach the adapter leaves breakpoints, or a
    // page it was rewriting, behind: the caller is told which.
    g_leftBehind = g_ice->LeftInTarget();
  }
  drop_objects();
}

void up_resetHalt() {
  if (g_ice == nullptr) return;
  try {
    g_ice->Cmd_Reset(0, 0);
  } catch (const CICEException&) {
  }
}

uint32_t up_readReg(uint32_t index) {
  if (g_ice == nullptr) return 0;
  try {
    return g_ice->Cmd_ReadReg(static_cast<uint8_t>(index));
  } catch (const CICEException&) {
    return 0xFFFFFFFF;
  }
}

void up_writeReg(uint32_t index, uint32_t value) {
  if (g_ice == nullptr) return;
  try {
    g_ice->Cmd_WriteReg(static_cast<uint8_t>(index), value);
  } catch (const CICEException&) {
  }
}

// The register block of the uplevel interface holds registers 0-18 in words
// 0-18 and register 20 (CONTROL and the mask registers) in word 19.
void up_readRegBlock(uint32_t* block) {
  if (g_ice == nullptr || block == nullptr) return;
  try {
    uint32_t regs[REG_COUNT] = {};
    g_ice->Cmd_ReadRegs(regs, 0, 10);
    g_ice->Cmd_ReadRegs(regs + 10, 10, 11);
    for (int i = 0; i < 19; ++i) block[i] = regs[i];
    block[19] = regs[20];
    block[20] = 0;
  } catch (const CICEException&) {
  }
}

void up_writeRegBlock(const uint32_t* block) {
  if (g_ice == nullptr || block == nullptr) return;
  try {
    g_ice->Cmd_WriteRegs(block, 0, 10);
    g_ice->Cmd_WriteRegs(block + 10, 10, 9);
    g_ice->Cmd_WriteReg(20, block[19]);
  } catch (const CICEException&) {
  }
}

void up_writeMem(uint32_t addr, const uint8_t* data, uint32_t len) {
  if (g_ice == nullptr || data == nullptr) return;
  try {
    g_ice->Cmd_WriteMemory(addr, data, len, true);
  } catch (const CICEException&) {
  }
}

void up_readMem(uint32_t addr, uint8_t* buffer, uint32_t len) {
  if (g_ice == nullptr || buffer == nullptr) return;
  try {
    // Below the RAM the adapter reads flash; a range across the border is split there.
    uint32_t flashLen = 0;
    if (addr < kRamStart) flashLen = kRamStart - addr < len ? kRamStart - addr : len;
    if (flashLen > 0) {
      g_ice->Cmd_ReadFlashMemory(addr, buffer, flashLen);
      g_ice->HideBkpt(buffer, addr, addr + flashLen);  // flash breakpoints stay invisible too
    }
    if (len > flashLen) g_ice->Cmd_ReadMemory(addr + flashLen, buffer + flashLen, len - flashLen, true);
  } catch (const CICEException&) {
  }
}

int up_queryBreakpoint(uint32_t addr) {
  if (g_ice == nullptr) return BP_NONE;
  try {
    return g_ice->Cmd_IsBreakPoint(addr, nullptr) ? BP_INSERTED : BP_NONE;
  } catch (const CICEException&) {
    return BP_NONE;
  }
}

int up_setBreakpoint(uint32_t addr) {
  if (g_ice == nullptr) return 0;
  try {
    return g_ice->Cmd_SetBreakPoint(addr, true) ? 1 : 0;
  } catch (const CICEException&) {
    return 0;
  }
}

void up_clearBreakpoint(uint32_t addr) {
  if (g_ice == nullptr) return;
  try {
    g_ice->Cmd_ClrBreakPoint(addr);
  } catch (const CICEException&) {
  }
}

void up_clearAllBreakpoints() {
  if (g_ice == nullptr) return;
  try {
    g_ice->Cmd_ClrAllBreakPoint();
  } catch (const CICEException&) {
  }
}

int up_queryWatchpoint(const watchpoint*) { return 0; }
void up_clearWatchpoint(const watchpoint*) {}
void up_clearAllWatchpoints() {}
int up_insertAllWatchpoints() { return 0; }

void up_step() {
  if (g_ice == nullptr) return;
  try {
    g_ice->Cmd_Step();
  } catch (const CICEException&) {
  }
}

uint32_t up_run() {
  if (g_ice == nullptr) return 0;
  try {
    g_ice->Cmd_Run();
    return 1;
  } catch (const CICEException&) {
    return 0;
  }
}

void up_halt() {
  if (g_ice == nullptr) return;
  try {
    g_ice->Cmd_Stop();
  } catch (const CICEException&) {
  }
}

// Waits, without a time limit, until the core halts; `poll` runs between queries.
void wait_halted(up_poll_fn poll) {
  while (!g_ice->Cmd_IsHalted(nullptr)) {
    if (poll != nullptr) poll();
    platform::sleep_ms(1);
  }
}

void up_runUntilHalted() {
  if (g_ice == nullptr) return;
  try {
    g_ice->Cmd_Run();
    wait_halted(nullptr);
  } catch (const CICEException&) {
  }
}

void up_runWithPoll(up_poll_fn poll) {
  if (g_ice == nullptr) return;
  try {
    g_ice->Cmd_Run();
    wait_halted(poll);
  } catch (const CICEException&) {
  }
}

int up_runToAddress(uint32_t addr) {
  if (g_ice == nullptr) return 0;
  bool temporary = false;
  int result = 0;
  try {
    if (g_ice->Cmd_ReadReg(REG_PC) == addr) return 1;
    if (!g_ice->Cmd_IsBreakPoint(addr, nullptr)) temporary = g_ice->Cmd_SetBreakPoint(addr, true);
    g_ice->Cmd_Run();
    wait_halted(nullptr);
    result = 1;
  } catch (const CICEException&) {
  }
  if (temporary) {
    try {
      g_ice->Cmd_ClrBreakPoint(addr);
    } catch (const CICEException&) {
    }
  }
  return result;
}

// A failed read answers 0, as without an adapter object: a core that cannot
// be asked is neither halted nor known to run.
uint32_t up_pollState() {
  if (g_ice == nullptr) return 0;
  try {
    return (g_ice->Cmd_ReadWord(kDHCSR, true) & kS_HALT) != 0 ? UPLEVEL_HALTED : UPLEVEL_RUNNING;
  } catch (const CICEException&) {
    return 0;
  }
}

uint32_t up_getStopReason() { return STOP_BREAK; }
const debug_lowlevel* up_getLowlevel() { return nullptr; }

// --- plugin_flash_port slots ------------------------------------------------------------

int fp_prepare() {
  if (g_deviceInfo == nullptr || g_deviceInfo->ramCount <= 0 || g_deviceInfo->ramBlocks == nullptr) return 0;
  g_ice->Cmd_Reset(2, 0);
  return g_axf->LoadToRAM(g_deviceInfo->ramBlocks[0].addr, 4096, 64, 0) ? 1 : 0;
}

int fp_init(const char* flashDir) {
  if (g_ice == nullptr || g_axf == nullptr || flashDir == nullptr) return 0;
  const char family = family_of(g_deviceInfo);
  if (family == 0) return 0;
  std::string path = flashDir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += family == 'R' ? "FlashAlgorithm_RB3x.a" : "FlashAlgorithm_VC7xx.a";
  if (path.size() >= 260) return 0;
  try {
    g_axf->CloseFile();  // a second init loads the file afresh
    if (!g_axf->Load(ice_from_utf8(path))) return 0;
    return fp_prepare();
  } catch (const CICEException&) {
    return 0;
  }
}

// An algorithm without the function an operation needs would report the
// operation done while nothing happened.
bool has_function(const char* name) { return g_axf->FindSymbol(name) != nullptr; }

// The first sector's size and the page size of the loaded algorithm; false
// when the description gives no usable page size.
bool geometry(uint32_t* sector, uint32_t* page) {
  const FlmFlashDevice* dev = g_axf->GetFlashDevice();
  *sector = dev->sectors[0].szSector;
  *page = dev->szPage;
  return *page != 0;
}

int fp_eraseSector(uint32_t addr) {
  if (g_ice == nullptr || g_axf == nullptr) return 0;
  try {
    uint32_t sector = 0;
    uint32_t page = 0;
    if (!geometry(&sector, &page) || !has_function("EraseSector")) return 0;
    if (g_axf->Init(addr, 0, kFnErase) != 0) return 0;
    FlashOpGuard guard(kFnErase);
    for (uint32_t off = 0; off < sector; off += page) {
      if (g_axf->EraseSector(addr + off) != 0) return 0;
    }
    return 1;
  } catch (const CICEException&) {
    return 0;
  }
}

int fp_eraseChip() {
  if (g_ice == nullptr || g_axf == nullptr) return 0;
  try {
    g_ice->Cmd_Reset(2, 0);
    g_ice->Cmd_EraseFlashChip();
    return fp_prepare();
  } catch (const CICEException&) {
    return 0;
  }
}

int fp_program(uint32_t addr, uint32_t size, const void* data) {
  if (g_ice == nullptr || g_axf == nullptr || (data == nullptr && size > 0)) return 0;
  try {
    if (!has_function("ProgramPage")) return 0;
    if (g_axf->Init(addr, 0, kFnProgram) != 0) return 0;
    FlashOpGuard guard(kFnProgram);
    return g_axf->ProgramPage(addr, size, static_cast<const uint8_t*>(data)) == 0 ? 1 : 0;
  } catch (const CICEException&) {
    return 0;
  }
}

int fp_read(uint32_t addr, uint32_t size, void* buffer) {
  if (g_ice == nullptr || g_axf == nullptr || (buffer == nullptr && size > 0)) return 0;
  try {
    uint32_t sector = 0;
    uint32_t page = 0;
    if (!geometry(&sector, &page) || !has_function("ReadPage")) return 0;
    uint32_t chunk = g_axf->GetFreeSize();
    if (chunk > 4096) chunk = 4096;
    chunk -= chunk % page;
    if (chunk == 0) return 0;  // less free RAM than one page: no progress possible
    // The algorithm reads whole words from a word address: the words that
    // cover the range are read, and only the bytes asked for are handed out.
    const uint32_t first = addr & ~3u;
    const uint64_t end = (uint64_t{addr} + size + 3) & ~uint64_t{3};
    if (end > 0x100000000ull) return 0;
    std::vector<uint8_t> words(static_cast<size_t>(end - first));
    if (g_axf->Init(addr, 0, kFnRead) != 0) return 0;
    FlashOpGuard guard(kFnRead);
    for (uint32_t off = 0; off < words.size(); off += chunk) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(words.size() - off, chunk));
      if (g_axf->ReadPage(first + off, n, words.data() + off) != 0) return 0;
    }
    if (size > 0) std::memcpy(buffer, words.data() + (addr - first), size);
    return 1;
  } catch (const CICEException&) {
    return 0;
  }
}

constexpr const char* kDescription = "Mar-Lin adapter interface of the partner chip maker's own design";

}  // namespace

MARLIN_EXPORT uplevel* getUplevel() {
  g_uplevel = uplevel{
      up_init,           up_connect,         up_disconnect,      up_resetHalt,       up_readReg,
      up_writeReg,       up_readRegBlock,    up_writeRegBlock,   up_writeMem,        up_readMem,
      up_readMem,        up_writeMem,        up_queryBreakpoint, up_setBreakpoint,   up_clearBreakpoint,
      up_clearAllBreakpoints, up_setBreakpoint, up_clearBreakpoint, up_clearAllBreakpoints, up_queryWatchpoint,
      up_queryWatchpoint, up_clearWatchpoint, up_clearAllWatchpoints, up_insertAllWatchpoints, nullptr,
      nullptr,           up_step,            up_run,             up_halt,            up_runUntilHalted,
      up_runToAddress,   up_pollState,       up_getStopReason,   up_runWithPoll,     up_getLowlevel};
  return &g_uplevel;
}

MARLIN_EXPORT plugin_flash_port* getFlashPort() {
  g_flashPort = plugin_flash_port{fp_init, fp_eraseSector, fp_eraseChip, fp_program, fp_read};
  return &g_flashPort;
}

MARLIN_EXPORT const char* getDisconnectReport() { return g_leftBehind.empty() ? nullptr : g_leftBehind.c_str(); }

MARLIN_EXPORT uint32_t getVersion() { return 0x1000; }

MARLIN_EXPORT const char* getDllDescription() { return kDescription; }

CICE* marlin_adapter_object() { return g_ice; }
CAxf* marlin_runner() { return g_axf; }
