// Inside of the ELF runner, shared by its loading and calling half and its
// operations: the module state and the one way to call an algorithm function.
#pragma once

#include <cstdint>
#include <string>

#include "flash/source/framework/FlashAlgorithm.h"
#include "lowlevel/flash_progress.h"

struct uplevel;
struct device_info;
struct debug_lowlevel;

// Ids of the algorithm functions, in the order of the function table.
enum fp_function_id : int {
  FP_FLASH_INIT = 0,
  FP_FLASH_UNINIT = 1,
  FP_FLASH_ERASE_CHIP = 2,
  FP_FLASH_ERASE_SECTOR = 3,
  FP_FLASH_PROGRAM_PAGE = 4,
  FP_FLASH_VERIFY = 5,
  FP_FLASH_BLANK_CHECK = 6,
  FP_EXEC_FUNCTION = 7,
};
inline constexpr int FP_FUNCTION_COUNT = 8;
inline constexpr uint32_t FP_FUNCTION_ABSENT = 0xFFFFFFFF;

struct fp_function {
  fp_function_id id;
  const char* symbol;
  uint32_t address;  // in target RAM, with the Thumb bit; FP_FUNCTION_ABSENT when missing
};

struct fp_elf_state {
  const uplevel* up = nullptr;
  device_info* device = nullptr;
  std::string driverPath;
  FlashAlgorithm algo{};
  const debug_lowlevel* lowlevel = nullptr;  // the uplevel table's, may be null
  fp_function functions[FP_FUNCTION_COUNT];
  uint32_t buffer = 0;    // data buffer in target RAM
  uint32_t stackTop = 0;
};

// The runner's one state (per process).
extern fp_elf_state fp_elf;

// How a call ended.
enum fp_call_result : int {
  FP_CALL_OK = 1,
  FP_CALL_NONZERO = 2,  // the function ran and returned nonzero (37 raised)
  FP_CALL_ERROR = 0,    // missing function (34), time-out (35) or a failed transfer (6): no answer
};

// Calls function `id` with three arguments and waits at most `timeoutMs` for
// it to reach its breakpoint.
fp_call_result fp_elf_call(fp_function_id id, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t timeoutMs);

// FlashInit (baseAddr, clk, op) and FlashUnInit (op); 1/0.
int fp_elf_flashInit(uint32_t op);
int fp_elf_flashUnInit(uint32_t op);

int fp_elf_has(fp_function_id id);

// 1 when the target's debug port flags a failed access (20 raised, a failed
// transfer counted, the flags cleared, so the core can be halted afterwards);
// 0 without a low level or flags.
int fp_elf_debugPortFailed();

// Target memory through the uplevel table (no-ops for an empty range). 1 when
// every transfer went through; 0 with 6 raised when one failed.
int fp_elf_writeMem(uint32_t addr, const uint8_t* data, uint32_t length);
int fp_elf_readMem(uint32_t addr, uint8_t* buffer, uint32_t length);

// Progress callbacks that tolerate a null table.
void fp_progress_begin(const flash_progress* p, uint32_t total, const char* title);
void fp_progress_done(const flash_progress* p);
void fp_progress_failed(const flash_progress* p);
void fp_progress_step(const flash_progress* p, uint32_t current);

// The operations of the table (fp_elf_operations.cpp).
int fp_elf_blankCheckSectors(const uint32_t* select, uint32_t count, const flash_progress* progress);
int fp_elf_blankCheckRange(uint32_t addr, uint32_t length, const flash_progress* progress);
int fp_elf_eraseSectors(const uint32_t* select, uint32_t count, const flash_progress* progress);
int fp_elf_eraseRange(uint32_t addr, uint32_t length, const flash_progress* progress);
int fp_elf_eraseChip(const flash_progress* progress);
int fp_elf_program(uint32_t firstSector, const uint8_t* data, uint32_t length, const flash_progress* progress);
int fp_elf_verify(uint32_t firstSector, const uint8_t* data, uint32_t length, const flash_progress* progress);
