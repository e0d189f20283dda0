// The ELF runner's loading and calling half: reading the driver record,
// placing the algorithm in target RAM and calling its functions through
// ExecFunction with the record's time-outs.
#include <cstring>
#include <vector>

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/fileio/elf_reader.h"
#include "lowlevel/flashdrv/flash_driver_info.h"
#include "lowlevel/flashport/fp_elf.h"
#include "lowlevel/flashport/fp_port.h"
#include "lowlevel/uplevel/uplevel.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t REG_R0 = 0, REG_R9 = 9, REG_SP = 13, REG_PC = 15;

// Bytes kept free for the algorithm's stack below the stack top, on top of
// one page of the data buffer.
constexpr uint32_t kStackReserve = 256;

// While a call runs: time between two looks at the debug port's sticky flags.
// A call that ends sooner is never slowed by them.
constexpr uint32_t kStickyCheckMs = 16;

const fp_function kFunctionNames[FP_FUNCTION_COUNT] = {
    {FP_FLASH_INIT, "FlashInit", FP_FUNCTION_ABSENT},
    {FP_FLASH_UNINIT, "FlashUnInit", FP_FUNCTION_ABSENT},
    {FP_FLASH_ERASE_CHIP, "FlashEraseChip", FP_FUNCTION_ABSENT},
    {FP_FLASH_ERASE_SECTOR, "FlashEraseSector", FP_FUNCTION_ABSENT},
    {FP_FLASH_PROGRAM_PAGE, "FlashProgramPage", FP_FUNCTION_ABSENT},
    {FP_FLASH_VERIFY, "FlashVerify", FP_FUNCTION_ABSENT},
    {FP_FLASH_BLANK_CHECK, "FlashBlankCheck", FP_FUNCTION_ABSENT},
    {FP_EXEC_FUNCTION, "ExecFunction", FP_FUNCTION_ABSENT},
};

fp_elf_state initial_state() {
  fp_elf_state s;
  std::memcpy(s.functions, kFunctionNames, sizeof kFunctionNames);
  return s;
}

}  // namespace

fp_elf_state fp_elf = initial_state();

namespace {

void mark_all_absent() { std::memcpy(fp_elf.functions, kFunctionNames, sizeof kFunctionNames); }

// Core registers: the low level when there is one (queued writes leave with the
// run that follows), else the uplevel table.
void write_reg(uint32_t reg, uint32_t value) {
  const debug_lowlevel* ll = fp_elf.lowlevel;
  if (ll == nullptr) {
    fp_elf.up->writeReg(reg, value);
  } else {
    ll->writeCoreReg(reg, value);
  }
}

void write_call_reg(uint32_t reg, uint32_t value) {
  const debug_lowlevel* ll = fp_elf.lowlevel;
  if (ll != nullptr && ll->writeCoreRegQueued != nullptr) {
    ll->writeCoreRegQueued(reg, value);
  } else {
    write_reg(reg, value);
  }
}

uint32_t read_reg(uint32_t reg) {
  return fp_elf.lowlevel != nullptr ? fp_elf.lowlevel->readCoreReg(reg) : fp_elf.up->readReg(reg);
}

void run_core() {
  if (fp_elf.lowlevel != nullptr) {
    fp_elf.lowlevel->run();
  } else {
    fp_elf.up->run();
  }
}

bool core_halted() {
  if (fp_elf.lowlevel != nullptr) return fp_elf.lowlevel->isHalted() != 0;
  return fp_elf.up->pollState() == UPLEVEL_HALTED;
}

void halt_core() {
  if (fp_elf.lowlevel != nullptr) {
    fp_elf.lowlevel->halt();
  } else {
    fp_elf.up->halt();
  }
}

// One loadable section of the driver image.
struct image_section {
  explicit image_section(const char* n) : name(n) {}
  const char* name;
  bool present = false;
  Elf32_Shdr header{};
  std::vector<uint8_t> bytes;
};

int fp_elf_init(const uplevel* up, device_info* device, const char* driverPath) {
  fp_elf.up = up;
  fp_elf.device = device;
  fp_elf.driverPath = driverPath != nullptr ? driverPath : "";
  fp_elf.lowlevel = up != nullptr && up->getLowlevel != nullptr ? up->getLowlevel() : nullptr;
  return fp_port_elf_readDriverInfo(&fp_elf.algo, driverPath);
}

int fp_elf_loadDriver() {
  error_setStep("Flash Algorithm Load");
  mark_all_absent();
  if (fp_elf.up == nullptr) return error_raise(ERR_DRIVER_OPEN);
  ElfReader elf;
  if (!elf.loadFile(fp_elf.driverPath.c_str())) return error_raise(ERR_DRIVER_OPEN);
  const device_info* dev = fp_elf.device;
  if (dev == nullptr || dev->ramCount <= 0 || dev->ramBlocks == nullptr) return error_raise(ERR_NO_SRAM_INFO);
  const mem_block& ram = dev->ramBlocks[0];
  const uint32_t base = ram.addr;

  // The sections go back to back in this order, so the image must have been
  // linked from 0 with them contiguous: a section elsewhere would run from the
  // wrong address, so such an image is refused rather than placed wrongly.
  image_section sections[] = {image_section(".text"), image_section(".rodata"), image_section(".data"),
                              image_section(".got"), image_section(".bss")};
  uint64_t offset = 0;
  for (image_section& s : sections) {
    s.present = elf.sectionHeader(s.name, &s.header) != 0;
    if (!s.present) {
      if (&s == &sections[0]) return error_raise(ERR_DRIVER_PARSE);
      continue;
    }
    if (s.header.sh_addr != offset) return error_raise(ERR_DRIVER_PARSE);
    offset += s.header.sh_size;
  }

  // The image, one page of data buffer above it and a stack reserve must all
  // lie inside the first RAM block, below the stack top.
  const uint64_t pos = uint64_t{base} + offset;
  const uint64_t bufferAddr = (pos & ~uint64_t{3}) + 8;
  const uint64_t ramEnd = uint64_t{ram.addr} + ram.size;
  if (ram.size < 4 + kStackReserve ||
      bufferAddr + fp_elf.algo.deviceInfo.pageSize + kStackReserve > ramEnd - 4)
    return error_raise(ERR_NO_SRAM_INFO);

  // Placed by its header, every section is then read whole: one that is there
  // but cannot be read (a .bss beyond what the reader hands out) is no reason
  // to load the algorithm without it.
  for (image_section& s : sections)
    if (s.present && (!elf.readSection(s.name, s.bytes, nullptr) || s.bytes.size() != s.header.sh_size))
      return error_raise(ERR_DRIVER_PARSE);

  for (fp_function& f : fp_elf.functions) {
    Elf32_Sym sym;
    if (elf.findSymbol(f.symbol, &sym)) f.address = base + sym.st_value;
  }

  // A section or register that did not reach the target leaves no algorithm
  // to call: the load fails with the adapter's error.
  const transfer_watch watch;
  uint32_t at = base;
  for (image_section& s : sections) {
    if (!s.present) continue;
    if (std::strcmp(s.name, ".got") == 0) {
      for (size_t i = 0; i + 4 <= s.bytes.size(); i += 4) {
        uint32_t word;
        std::memcpy(&word, &s.bytes[i], 4);
        word += base;
        std::memcpy(&s.bytes[i], &word, 4);
      }
      write_reg(REG_R9, base + s.header.sh_addr);
    }
    // .bss reads as zeros from the file reader.
    if (!fp_elf_writeMem(at, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()))) break;
    at += static_cast<uint32_t>(s.bytes.size());
  }

  fp_elf.buffer = static_cast<uint32_t>(bufferAddr);
  fp_elf.stackTop = static_cast<uint32_t>(ramEnd - 4);
  if (!watch.failed()) write_reg(REG_SP, fp_elf.stackTop);
  if (watch.failed()) {
    mark_all_absent();
    return error_raise(ERR_USB_COMM);  // raised already by the failed transfer
  }
  return 1;
}

}  // namespace

int fp_elf_debugPortFailed() {
  return fp_elf.lowlevel != nullptr ? ll_debug_port_failed(fp_elf.lowlevel->clearSticky) : 0;
}

int fp_elf_has(fp_function_id id) { return fp_elf.functions[id].address != FP_FUNCTION_ABSENT; }

int fp_elf_writeMem(uint32_t addr, const uint8_t* data, uint32_t length) {
  const transfer_watch watch;
  if (length != 0) fp_elf.up->writeMemRaw(addr, data, length);
  return watch.failed() ? 0 : 1;
}

int fp_elf_readMem(uint32_t addr, uint8_t* buffer, uint32_t length) {
  const transfer_watch watch;
  if (length != 0) fp_elf.up->readMemRaw(addr, buffer, length);
  return watch.failed() ? 0 : 1;
}

fp_call_result fp_elf_call(fp_function_id id, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t timeoutMs) {
  if (fp_elf.up == nullptr || !fp_elf_has(id) || !fp_elf_has(FP_EXEC_FUNCTION)) {
    error_raise(ERR_DRIVER_FUNCTION_MISSING);
    return FP_CALL_ERROR;
  }
  // A transfer that failed anywhere in the call gives no answer: the wait
  // ends with the adapter's error, and no register read after it is taken
  // for the function's result.
  const transfer_watch watch;
  write_call_reg(REG_R0, fp_elf.functions[id].address);
  write_call_reg(1, a1);
  write_call_reg(2, a2);
  write_call_reg(3, a3);
  write_call_reg(REG_PC, fp_elf.functions[FP_EXEC_FUNCTION].address);
  write_call_reg(REG_SP, fp_elf.stackTop);
  run_core();

  // Poll without pause: the function's end is seen at once. A debug port that
  // flags a failed access answers every read with nothing, so the core never
  // looks halted: that is looked at now and then, and a call that fails or
  // runs out of time names it when it is the cause. The clock is read before
  // each poll: a call is out of time only when a poll that began after its
  // time-out still finds the core running, so a host held up between two polls
  // never takes a function that ended meanwhile for one that hangs.
  const uint32_t start = platform::tick_ms();
  uint32_t lastStickyCheck = start;
  for (;;) {
    const uint32_t now = platform::tick_ms();
    if (watch.failed()) return FP_CALL_ERROR;
    if (core_halted()) {
      const uint32_t r0 = read_reg(REG_R0);
      if (watch.failed()) return FP_CALL_ERROR;
      if (r0 != 0) {
        if (fp_elf_debugPortFailed()) return FP_CALL_ERROR;
        error_raise(ERR_DRIVER_FUNCTION_FAILED);
        return FP_CALL_NONZERO;
      }
      return FP_CALL_OK;
    }
    const bool timedOut = static_cast<uint32_t>(now - start) > timeoutMs;
    if (timedOut || static_cast<uint32_t>(now - lastStickyCheck) >= kStickyCheckMs) {
      lastStickyCheck = now;
      if (fp_elf_debugPortFailed()) {
        halt_core();
        return FP_CALL_ERROR;
      }
    }
    if (timedOut) {
      // The next call writes core registers: they need a halted core.
      halt_core();
      error_raise(ERR_DRIVER_FUNCTION_TIMEOUT);
      return FP_CALL_ERROR;
    }
  }
}

int fp_elf_flashInit(uint32_t op) {
  const FlashAlgorithm& a = fp_elf.algo;
  const uint32_t clk = fp_elf.device != nullptr && fp_elf.device->debugSetting != nullptr
                           ? fp_elf.device->debugSetting->systemResetClkFreq
                           : 0;
  return fp_elf_call(FP_FLASH_INIT, a.deviceInfo.baseAddr, clk, op, a.timeoutComm) == FP_CALL_OK;
}

int fp_elf_flashUnInit(uint32_t op) {
  return fp_elf_call(FP_FLASH_UNINIT, op, 0, 0, fp_elf.algo.timeoutComm) == FP_CALL_OK;
}

void fp_progress_begin(const flash_progress* p, uint32_t total, const char* title) {
  if (p != nullptr && p->begin != nullptr) p->begin(total, title);
}
void fp_progress_done(const flash_progress* p) {
  if (p != nullptr && p->done != nullptr) p->done();
}
void fp_progress_failed(const flash_progress* p) {
  if (p != nullptr && p->failed != nullptr) p->failed();
}
void fp_progress_step(const flash_progress* p, uint32_t current) {
  if (p != nullptr && p->step != nullptr) p->step(current);
}

void fp_port_elf_reset() { fp_elf = initial_state(); }

const fp_port fp_port_elf = {
    .init = fp_elf_init,
    .loadDriver = fp_elf_loadDriver,
    .blankCheckSectors = fp_elf_blankCheckSectors,
    .blankCheckRange = fp_elf_blankCheckRange,
    .eraseSectors = fp_elf_eraseSectors,
    .eraseRange = fp_elf_eraseRange,
    .eraseChip = fp_elf_eraseChip,
    .program = fp_elf_program,
    .verify = fp_elf_verify,
    .readDriverInfo = fp_port_elf_readDriverInfo,
};
