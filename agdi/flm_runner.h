// Running FLM flash algorithms on the target: loading one into the device's
// first RAM block with a small call stub, calling its functions, and the four
// flash operations of a download built on them.
#pragma once

#include <cstdint>
#include <string>

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/uplevel/uplevel.h"

struct device_info;

// The progress table of a download (the caller's; may be null).
using fp_begin_fn = void (*)(uint32_t total, const char* title);
using fp_done_fn = void (*)();
using fp_failed_fn = void (*)();
using fp_step_fn = void (*)(uint32_t count);  // bytes just finished
struct flash_progress {
  fp_begin_fn begin;
  fp_done_fn done;
  fp_failed_fn failed;
  fp_step_fn step;
};

inline constexpr int FLM_SECTOR_MAX = 512;

#pragma pack(push, 1)
struct FlashSectors {
  uint32_t szSector;
  uint32_t AddrSector;
};

// The algorithm's DevDscr section.
struct FlashDevice {
  uint16_t Vers;
  char DevName[128];
  uint16_t DevType;
  uint32_t DevAdr;
  uint32_t szDev;
  uint32_t szPage;
  uint32_t Res;
  uint8_t valEmpty;
  uint8_t pad[3];
  uint32_t toProg;
  uint32_t toErase;
  FlashSectors sectors[FLM_SECTOR_MAX];
};
#pragma pack(pop)
static_assert(sizeof(FlashDevice) == 4256);

inline constexpr uint32_t FLM_ABSENT = 0xFFFFFFFF;
enum flm_function_id { FLM_INIT = 0, FLM_UNINIT = 1, FLM_ERASECHIP = 2, FLM_ERASESECTOR = 3,
                       FLM_PROGRAMPAGE = 4, FLM_VERIFY = 5, FLM_STUB = 7 };
enum flm_fnc { FLM_FNC_ERASE = 1, FLM_FNC_PROGRAM = 2, FLM_FNC_VERIFY = 3 };

struct flm_function {
  int id;
  const char* symbol;
  uint32_t addr;
};

struct flm_context {
  const uplevel* up;
  const debug_lowlevel* lowlevel;
  device_info* device;
  std::string flmPath;
  FlashDevice flashDevice;
  uint32_t bufferAddr;
  uint32_t stackTop;
  flm_function functions[7];
};

flm_context& flm_runner();

// The longest a function may run.
inline constexpr uint32_t FLM_CALL_TIMEOUT_MS = 5000;

int flm_readDescriptor(const char* path, FlashDevice* out);
// Why the runner cannot use the file at `path` (for a file whose descriptor
// cannot be read): the text of error 31 when it cannot be opened, else of 32.
const char* flm_unusableReason(const char* path);
int flm_load();
// Runs one function; its R0 goes to *result when given. 1 when it halted with
// R0 == 0 (or, with `result` given, whenever it halted).
int flm_call(int id, uint32_t r1, uint32_t r2, uint32_t r3, uint32_t* result = nullptr);
int flm_eraseChip(const flash_progress* progress);
int flm_eraseRange(uint32_t address, uint32_t length, const flash_progress* progress);
int flm_program(uint32_t address, const uint8_t* data, uint32_t length, const flash_progress* progress);
int flm_verify(uint32_t address, const uint8_t* data, uint32_t length, const flash_progress* progress);

// Sector n of the loaded descriptor: start address and size. 0 past the end.
int flm_sector(uint32_t n, uint32_t* start, uint32_t* size);

void flm_runner_reset();
