// The ELF runner's operations: blank check, erase, chip erase, program and
// verify, each one pass of progress over the driver's sector list.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/flashdrv/driver_info_sectors.h"
#include "lowlevel/errors.h"
#include "lowlevel/flashport/fp_elf.h"
#include "lowlevel/flashport/fp_port.h"

namespace {

const FlashDevice& device() { return fp_elf.algo.deviceInfo; }

// Entries of a selection worth looking at: no more than it holds and than the
// driver has sectors.
uint32_t selection_count(uint32_t count) {
  return std::min({count, FP_SELECT_ENTRIES, driver_info_sectorCount(&device(), nullptr)});
}

uint64_t selected_total(const uint32_t* select, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (select[i] != 0) total += driver_info_sectorSize(&device(), i);
  return total;
}

// Every sector that [addr, addr + length) overlaps. 0 with 28 raised when one
// of them lies beyond what a selection can name.
int select_range(uint32_t addr, uint64_t length, std::vector<uint32_t>& select) {
  select.assign(FP_SELECT_ENTRIES, 0);
  const uint64_t end = uint64_t{addr} + length;
  const uint32_t sectors = driver_info_sectorCount(&device(), nullptr);
  if (length == 0) return 1;
  for (uint32_t i = 0; i < sectors && i < FP_SELECT_ENTRIES; ++i) {
    const uint64_t start = driver_info_sectorAddress(&device(), i);
    if (start >= end) return 1;
    if (start + driver_info_sectorSize(&device(), i) > addr) select[i] = 1;
  }
  // The sectors from the first one a selection cannot name on lie back to back
  // up to the end of the flash: the range must miss all of them. Looked at as
  // one block, not sector by sector (a record may hold millions of tiny sectors).
  const uint64_t flashEnd = uint64_t{device().baseAddr} + device().totalSize;
  if (sectors > FP_SELECT_ENTRIES && driver_info_sectorAddress(&device(), FP_SELECT_ENTRIES) < end &&
      flashEnd > addr)
    return error_raise(ERR_ERASE_RANGE);
  return 1;
}

// 1 when [sector n's address, + length) lies inside the flash; else 47 raised.
int fits_flash(uint32_t n, uint32_t length, uint32_t* addr) {
  *addr = driver_info_sectorAddress(&device(), n);
  const uint64_t flashEnd = uint64_t{device().baseAddr} + device().totalSize;
  if (uint64_t{*addr} + length > flashEnd) return error_raise(ERR_IMAGE_TOO_LARGE);
  return 1;
}

// Readings of a piece that differs from what is expected, at most: enough for
// a storm of WAITs that outlasts one reading to end within the next.
constexpr int kPieceReadings = 3;

// How a check of one piece ended: a read that failed is no answer, never a
// difference. A difference read while the debug port flagged a failed access
// is no answer either: the bytes came from a faulting bus, not from the flash
// (20 raised, the flags cleared). A difference is read again before it
// counts: an access the target's debug port kept waiting on is dropped by the
// adapter without a word (the debug port flags nothing), and the piece read
// again then shows what the flash really holds. Flash that differs reads the
// same twice in a row; readings that keep differing from each other came from
// a debug port that dropped accesses, which is no answer either (20 raised).
// Every reading starts from `fill`.
fp_call_result check_piece(uint32_t addr, uint8_t* readBack, const uint8_t* expected, uint32_t size, uint8_t fill) {
  std::fill(readBack, readBack + size, fill);
  if (!fp_elf_readMem(addr, readBack, size)) return FP_CALL_ERROR;
  if (std::memcmp(readBack, expected, size) == 0) return FP_CALL_OK;
  std::vector<uint8_t> again(size);
  uint8_t* before = readBack;
  uint8_t* now = again.data();
  for (int reading = 2; reading <= kPieceReadings; ++reading) {
    const transfer_watch watch;
    if (fp_elf_debugPortFailed() || watch.failed()) return FP_CALL_ERROR;
    std::fill(now, now + size, fill);
    if (!fp_elf_readMem(addr, now, size)) return FP_CALL_ERROR;
    if (std::memcmp(now, expected, size) == 0) return FP_CALL_OK;
    if (std::memcmp(now, before, size) == 0) return fp_elf_debugPortFailed() ? FP_CALL_ERROR : FP_CALL_NONZERO;
    std::swap(before, now);
  }
  if (!fp_elf_debugPortFailed()) error_raise(ERR_TARGET_CONNECT);
  return FP_CALL_ERROR;
}

// A check that found a difference (or an algorithm that said so) reports its
// own code over any earlier one; a call that gave no answer (a missing
// function, a time-out, a failed transfer) keeps its reason.
void report_mismatch(fp_call_result r, int32_t code) {
  if (r != FP_CALL_ERROR) error_overwrite(code);
}

}  // namespace

int fp_elf_blankCheckSectors(const uint32_t* select, uint32_t count, const flash_progress* progress) {
  error_setStep("Blank Check");
  const bool algo = fp_elf_has(FP_FLASH_BLANK_CHECK) != 0;
  if (algo && !fp_elf_flashInit(ALGO_OP_BLANK_CHECK)) return 0;
  count = select != nullptr ? selection_count(count) : 0;
  const uint8_t blank = device().initialVal;
  std::vector<uint8_t> expected(algo ? 0 : driver_info_maxSectorSize(&device()), blank);
  std::vector<uint8_t> readBack(expected.size());
  const transfer_watch watch;
  fp_progress_begin(progress, static_cast<uint32_t>(selected_total(select, count)), "Blank Check");
  uint64_t examined = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (select[i] == 0) continue;
    const uint32_t addr = driver_info_sectorAddress(&device(), i);
    const uint32_t size = driver_info_sectorSize(&device(), i);
    fp_call_result r = FP_CALL_OK;
    if (algo) {
      r = fp_elf_call(FP_FLASH_BLANK_CHECK, addr, size, blank, fp_elf.algo.timeoutComm);
    } else {
      // Each sector starts from bytes that are not blank, so nothing left of
      // the sector before can pass for this one.
      r = check_piece(addr, readBack.data(), expected.data(), size, uint8_t(~blank));
    }
    if (r != FP_CALL_OK || watch.failed()) {
      fp_progress_failed(progress);
      report_mismatch(watch.failed() ? FP_CALL_ERROR : r, ERR_BLANK_CHECK);
      return 0;
    }
    examined += size;
    fp_progress_step(progress, static_cast<uint32_t>(examined));
  }
  fp_progress_done(progress);
  return algo ? fp_elf_flashUnInit(ALGO_OP_BLANK_CHECK) : 1;
}

int fp_elf_blankCheckRange(uint32_t addr, uint32_t length, const flash_progress* progress) {
  std::vector<uint32_t> select;
  if (!select_range(addr, length, select)) return 0;
  return fp_elf_blankCheckSectors(select.data(), FP_SELECT_ENTRIES, progress);
}

int fp_elf_eraseSectors(const uint32_t* select, uint32_t count, const flash_progress* progress) {
  error_setStep("Erase");
  if (!fp_elf_flashInit(ALGO_OP_ERASE)) return 0;
  count = select != nullptr ? selection_count(count) : 0;
  fp_progress_begin(progress, static_cast<uint32_t>(selected_total(select, count)), "Erase");
  uint64_t erased = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (select[i] == 0) continue;
    const uint32_t addr = driver_info_sectorAddress(&device(), i);
    if (fp_elf_call(FP_FLASH_ERASE_SECTOR, addr, 0, 0, fp_elf.algo.timeoutEraseSector) != FP_CALL_OK) {
      fp_progress_failed(progress);
      return 0;
    }
    erased += driver_info_sectorSize(&device(), i);
    fp_progress_step(progress, static_cast<uint32_t>(erased));
  }
  fp_progress_done(progress);
  return fp_elf_flashUnInit(ALGO_OP_ERASE);
}

int fp_elf_eraseRange(uint32_t addr, uint32_t length, const flash_progress* progress) {
  std::vector<uint32_t> select;
  if (!select_range(addr, std::min(length, device().totalSize), select)) return 0;
  return fp_elf_eraseSectors(select.data(), FP_SELECT_ENTRIES, progress);
}

int fp_elf_eraseChip(const flash_progress* progress) {
  if (!fp_elf_has(FP_FLASH_ERASE_CHIP)) return fp_elf_eraseRange(device().baseAddr, device().totalSize, progress);
  error_setStep("Chip Erase");
  if (!fp_elf_flashInit(ALGO_OP_CHIP_ERASE)) return 0;
  fp_progress_begin(progress, 100, "Chip Erase");
  if (fp_elf_call(FP_FLASH_ERASE_CHIP, 0, 0, 0, fp_elf.algo.timeoutEraseChip) != FP_CALL_OK) {
    fp_progress_failed(progress);
    return 0;
  }
  fp_progress_done(progress);
  return fp_elf_flashUnInit(ALGO_OP_CHIP_ERASE);
}

int fp_elf_program(uint32_t firstSector, const uint8_t* data, uint32_t length, const flash_progress* progress) {
  error_setStep("Program");
  uint32_t addr;
  if (!fits_flash(firstSector, length, &addr)) return 0;
  if (data == nullptr && length != 0) return error_raise(ERR_IMAGE_READ);
  if (!fp_elf_flashInit(ALGO_OP_PROGRAM)) return 0;
  fp_progress_begin(progress, length, "Program");
  const uint32_t page = device().pageSize;
  for (uint32_t done = 0; done < length;) {
    const uint32_t chunk = std::min(page, length - done);
    // A page that did not reach the buffer whole is not programmed from
    // whatever the buffer held before.
    if (!fp_elf_writeMem(fp_elf.buffer, data + done, chunk) ||
        fp_elf_call(FP_FLASH_PROGRAM_PAGE, addr, chunk, fp_elf.buffer, fp_elf.algo.timeoutProg) != FP_CALL_OK) {
      fp_progress_failed(progress);
      return 0;
    }
    done += chunk;
    addr += chunk;
    fp_progress_step(progress, done);
  }
  fp_progress_done(progress);
  return fp_elf_flashUnInit(ALGO_OP_PROGRAM);
}

int fp_elf_verify(uint32_t firstSector, const uint8_t* data, uint32_t length, const flash_progress* progress) {
  error_setStep("Verify");
  uint32_t addr;
  if (!fits_flash(firstSector, length, &addr)) return 0;
  if (data == nullptr && length != 0) return error_raise(ERR_IMAGE_READ);
  const bool algo = fp_elf_has(FP_FLASH_VERIFY) != 0;
  if (algo && !fp_elf_flashInit(ALGO_OP_VERIFY)) return 0;
  fp_progress_begin(progress, length, "Verify");
  const uint32_t page = device().pageSize;
  std::vector<uint8_t> readBack(algo ? 0 : page);
  const transfer_watch watch;
  for (uint32_t done = 0; done < length;) {
    const uint32_t chunk = std::min(page, length - done);
    fp_call_result r = FP_CALL_OK;
    if (algo) {
      r = fp_elf_writeMem(fp_elf.buffer, data + done, chunk)
              ? fp_elf_call(FP_FLASH_VERIFY, addr, chunk, fp_elf.buffer, fp_elf.algo.timeoutComm)
              : FP_CALL_ERROR;
    } else {
      r = check_piece(addr, readBack.data(), data + done, chunk, 0);
    }
    if (r != FP_CALL_OK || watch.failed()) {
      fp_progress_failed(progress);
      report_mismatch(watch.failed() ? FP_CALL_ERROR : r, ERR_VERIFY);
      return 0;
    }
    done += chunk;
    addr += chunk;
    fp_progress_step(progress, done);
  }
  fp_progress_done(progress);
  return algo ? fp_elf_flashUnInit(ALGO_OP_VERIFY) : 1;
}
