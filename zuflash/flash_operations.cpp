#include "zuflash/flash_operations.h"

#include <cstdio>
#include <vector>

#include "lowlevel/devdb/device.h"
#include "lowlevel/flashdrv/driver_info_sectors.h"
#include "lowlevel/errors.h"
#include "lowlevel/fileio/elf_reader.h"
#include "lowlevel/flashport/fp_port.h"
#include "lowlevel/uplevel/uplevel.h"
#include "platform/files.h"
#include "utility/Log.h"
#include "zuflash/device_context.h"
#include "zuflash/flash_image.h"

namespace {

device_context& ctx() { return zuflash_context; }

const char* core_name() {
  const device_info* d = ctx().device;
  return d != nullptr && d->debugSetting != nullptr ? d->debugSetting->arch : nullptr;
}

const char* text_or_empty(const char* s) { return s != nullptr ? s : ""; }
const char* data_type_name() { return ctx().dataType != 0 ? ".elf" : ".bin"; }
const char* current_error_text() { return text_or_empty(last_error_text()); }

const char* current_driver() {
  return ctx().currentDriver < CONTEXT_MAX_DRIVERS ? ctx().drivers[ctx().currentDriver] : "";
}

// Runs `work` on each flash driver in order until one step fails; the result of
// the last step, or `result` when there are no drivers.
template <typename Work>
int for_each_driver(const fp_port* fp, const uplevel* up, int result, Work work) {
  for (uint32_t i = 0; i < context_driverCount(); ++i) {
    result = fp->init(up, ctx().device, ctx().drivers[i]);
    if (result) result = fp->loadDriver();
    if (result) result = work(i);
    if (!result) break;
  }
  return result;
}

// The current driver, loaded and ready, and its record. 0 on failure.
int load_current_driver(const fp_port* fp, const uplevel* up, FlashAlgorithm* algo) {
  if (!fp->readDriverInfo(algo, current_driver())) return 0;
  if (!fp->init(up, ctx().device, current_driver())) return 0;
  return fp->loadDriver();
}

// The binary image, when it fits the flash from sector `programOffset` of `algo`.
int read_bin_image(const FlashAlgorithm& algo, std::vector<uint8_t>& image) {
  const FlashDevice& dev = algo.deviceInfo;
  const uint64_t start = driver_info_sectorAddress(&dev, ctx().programOffset);
  const uint64_t room = uint64_t{dev.baseAddr} + dev.totalSize - start;
  switch (bin_image_read(ctx().imageFile, room, image)) {
    case BIN_OK: return 1;
    case BIN_OPEN_FAILED: return error_raise(ERR_IMAGE_OPEN);
    case BIN_READ_FAILED: return error_raise(ERR_IMAGE_READ);
    case BIN_TOO_LARGE: return error_raise(ERR_IMAGE_TOO_LARGE);
  }
  return 0;
}

// Reads the ELF image's load segments. 0 with 16 (or 17 for missing program
// headers) raised.
int read_elf_segments(ElfReader& elf, std::vector<elf_segment>& segments) {
  if (!elf.loadFile(ctx().imageFile)) return error_raise(ERR_ILLEGAL_ELF);
  std::vector<Elf32_Phdr> headers;
  if (!elf.readProgramHeaders(headers)) return error_raise(ERR_ELF_NO_SECTOR_INFO);
  if (!elf_image_segments(elf.file, headers, segments)) return error_raise(ERR_ILLEGAL_ELF);
  return 1;
}

// Whether the image can be read and placed in the flash whole, found from
// the files alone, before the target is touched. Program and verify refuse:
// - a path that names no regular file, with 44: a FIFO would keep the read
//   waiting for a writer for ever;
// - a binary that cannot be opened with 43, and an empty one with 44;
// - an ELF whose load segments all lie outside every driver's flash with 17;
//   these would end in success with nothing written or compared;
// - an ELF with a segment that runs past the flash with 47.
int image_placeable(const fp_port* fp) {
  platform::regular_file_status status;
  FILE* f = platform::open_regular_file(ctx().imageFile, &status);
  if (status == platform::REGULAR_FILE_NOT_REGULAR) {
    ZU_LOG_ERROR("image file " << ctx().imageFile << " is no regular file");
    return error_raise(ERR_IMAGE_READ);
  }
  if (ctx().dataType == 0) {
    if (f == nullptr) {
      ZU_LOG_ERROR("open data file failed");
      return error_raise(ERR_IMAGE_OPEN);
    }
    const bool empty = std::fgetc(f) == EOF;
    std::fclose(f);
    if (!empty) return 1;
    ZU_LOG_ERROR("image file " << ctx().imageFile << " is empty");
    return error_raise(ERR_IMAGE_READ);
  }
  if (f != nullptr) std::fclose(f);
  if (ctx().dataType != 1) return 1;
  ElfReader elf;
  std::vector<elf_segment> segments;
  if (!read_elf_segments(elf, segments)) {
    ZU_LOG_ERROR(current_error_text());
    return 0;
  }
  std::vector<flash_range> flash;
  for (uint32_t i = 0; i < context_driverCount(); ++i) {
    FlashAlgorithm algo;
    if (!fp->readDriverInfo(&algo, ctx().drivers[i])) {
      ZU_LOG_ERROR("zu_algo_parse error");
      return 0;
    }
    flash.push_back({algo.deviceInfo.baseAddr, uint64_t{algo.deviceInfo.baseAddr} + algo.deviceInfo.totalSize});
  }
  if (!elf_image_in_flash(segments, flash)) {
    ZU_LOG_ERROR("no load segment of " << ctx().imageFile << " lies in the flash");
    return error_raise(ERR_ELF_NO_SECTOR_INFO);
  }
  if (!elf_image_fits_flash(segments, flash)) {
    ZU_LOG_ERROR("a segment of " << ctx().imageFile << " runs past the flash");
    return error_raise(ERR_IMAGE_TOO_LARGE);
  }
  return 1;
}

// Bytes of the span that the image does not give are compared as they are in
// the flash, so only the image's own bytes decide a verify. 0 when a read
// failed (6 raised): the gaps then hold nothing known.
int fill_gaps_from_target(const uplevel* up, flash_span& span) {
  const transfer_watch watch;
  const size_t n = span.bytes.size();
  for (size_t i = 0; i < n;) {
    if (span.fromImage[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !span.fromImage[j]) ++j;
    up->readMemRaw(span.addr + static_cast<uint32_t>(i), span.bytes.data() + i, static_cast<uint32_t>(j - i));
    if (watch.failed()) return 0;
    i = j;
  }
  return 1;
}

// What the ELF paths do with one driver's spans.
enum elf_work { ELF_PROGRAM, ELF_VERIFY };

// Connects (steps 3-5 of every operation); the tables on success.
struct connection {
  const uplevel* up = nullptr;
  const fp_port* fp = nullptr;
};

void find_tables(connection& c) {
  c.up = uplevel_find(ctx().setting.adapterName, core_name());
  c.fp = fp_port_find(ctx().algoType, ctx().setting.adapterName);
}

// The connect and disconnect steps, named so that an access the debug port
// refused in them is told as theirs (the flash port names its own steps).
int connect_target(const uplevel* up) {
  error_setStep("Connect");
  return up->connect();
}

void disconnect_target(const uplevel* up, int32_t runAfter) {
  error_setStep("Disconnect");
  up->disconnect(runAfter);
}

int connect(const connection& c) { return c.up->init(ctx().device, &ctx().setting) && connect_target(c.up); }

// Step 3 of every operation: a device and an adapter name. 0 with 5 or 1 raised,
// after the operation's own ERROR line where it has one (null: none).
int context_usable(const char* noDeviceLog, const char* noAdapterLog) {
  if (ctx().device == nullptr) {
    if (noDeviceLog != nullptr) ZU_LOG_ERROR(noDeviceLog);
    return error_raise(ERR_DEVICE_NOT_FOUND);
  }
  if (ctx().setting.adapterName[0] == '\0') {
    if (noAdapterLog != nullptr) ZU_LOG_ERROR(noAdapterLog);
    return error_raise(ERR_INVALID_ADAPTER_NAME);
  }
  // A device whose own flash loader could not be read is refused before the
  // target is touched: the drivers that did load cover only part of its flash,
  // and the first of them is not the flash a binary image is meant for.
  if (ctx().loaderError != 0) {
    ZU_LOG_ERROR("flash driver of the device missing: " << text_or_empty(error_text(ctx().loaderError)));
    return error_raise(ctx().loaderError);
  }
  return 1;
}

// An operation whose adapter transfers failed, or that raised an error on the
// way, has not succeeded, whatever its steps returned: a result built on a
// lost write or an unanswered read is no success.
class outcome_watch {
 public:
  int settle(int result) const {
    if (result != 0 && (transfers_.failed() || (errorBefore_ == 0 && last_error != 0))) return 0;
    return result;
  }

 private:
  int32_t errorBefore_ = last_error;
  transfer_watch transfers_;
};

// Whether erase and blank check cover the whole chip: every sector of every
// driver. A selection counts only with the sector erase type and when it names
// at least one sector; all or none selected is the whole chip for both.
bool whole_chip() {
  if (ctx().eraseType != ERASE_SECTORS) return true;
  for (uint32_t i = 0; i < context_driverCount(); ++i)
    for (uint32_t j = 0; j < ctx().sectorCount[i] && j < CONTEXT_SELECT_SIZE; ++j)
      if (ctx().sectorSelect[i][j] != 0) return false;
  return true;
}

// Every sector selected, for a check of the whole chip.
const uint32_t* all_sectors() {
  static const std::vector<uint32_t> all(CONTEXT_SELECT_SIZE, 1u);
  return all.data();
}

// The number of sectors a blank check will look at.
uint64_t sectors_to_check(bool whole) {
  uint64_t n = 0;
  for (uint32_t i = 0; i < context_driverCount(); ++i)
    for (uint32_t j = 0; j < ctx().sectorCount[i] && j < CONTEXT_SELECT_SIZE; ++j)
      n += whole || ctx().sectorSelect[i][j] != 0;
  return n;
}

using image_path_fn = int (*)(const fp_port* fp, const uplevel* up, const flash_progress* progress);

// The image path for the context's data type, then the disconnect with run-after.
// An image kind the operation does not handle ends with run-after 0 and the ERROR
// line `badKindLog`, without a code.
int run_image_path(const connection& c, image_path_fn bin, image_path_fn elf, const flash_progress* progress,
                   const char* badKindLog) {
  if (ctx().dataType > 1) {
    ZU_LOG_ERROR(badKindLog);
    disconnect_target(c.up, 0);
    return 0;
  }
  const int result = (ctx().dataType == 0 ? bin : elf)(c.fp, c.up, progress);
  disconnect_target(c.up, static_cast<int32_t>(ctx().postRun));
  return result;
}

}  // namespace

int zuflash_erase(const flash_progress* progress) {
  LogContext ndc("erase");
  const adapter_setting& s = ctx().setting;
  ZU_LOG_DEBUG("info device:" << s.deviceName << " adapter:" << s.adapterName << " reset:" << s.resetType
                              << " port:" << s.port << " clock:" << s.clock << " erasetype:"
                              << (ctx().eraseType == ERASE_SECTORS ? "sectors" : "chip"));
  if (!context_usable("invilid device context", "invilid adapter name")) return 0;
  const outcome_watch outcome;
  connection c;
  find_tables(c);
  if (c.up == nullptr || c.fp == nullptr) return 0;
  // An erase without a driver erases nothing: no success to report.
  if (context_driverCount() == 0) {
    ZU_LOG_ERROR("no flash driver to erase the flash with");
    return error_raise(ERR_DRIVER_OPEN);
  }
  if (!connect(c)) return 0;
  const bool whole = whole_chip();
  const int result = for_each_driver(c.fp, c.up, 1, [&](uint32_t i) {
    if (!whole) return c.fp->eraseSectors(ctx().sectorSelect[i], ctx().sectorCount[i], progress);
    return c.fp->eraseChip(progress);
  });
  disconnect_target(c.up, static_cast<int32_t>(ctx().postRun));
  return outcome.settle(result);
}

int zuflash_blankcheck(const flash_progress* progress) {
  LogContext ndc("checkBlank");
  ZU_LOG_DEBUG("zuflash_blankcheck()");
  if (!context_usable(nullptr, nullptr)) return 0;
  const outcome_watch outcome;
  connection c;
  find_tables(c);
  if (c.up == nullptr || c.fp == nullptr) return 0;
  // A check over nothing is no pass: without a driver, or without a sector to
  // look at, the run is refused before the target is touched.
  const bool whole = whole_chip();
  if (context_driverCount() == 0) {
    ZU_LOG_ERROR("no flash driver to check the flash with");
    return error_raise(ERR_DRIVER_OPEN);
  }
  if (sectors_to_check(whole) == 0) {
    ZU_LOG_ERROR("no flash sector to check");
    return error_raise(ERR_NO_SECTOR_INFO);
  }
  if (!connect(c)) return 0;
  int result = for_each_driver(c.fp, c.up, 1, [&](uint32_t i) {
    return c.fp->blankCheckSectors(whole ? all_sectors() : ctx().sectorSelect[i], ctx().sectorCount[i], progress);
  });
  disconnect_target(c.up, static_cast<int32_t>(ctx().postRun));
  result = outcome.settle(result);
  ZU_LOG_INFO("zuflash_blankcheck return " << result);
  return result;
}

int zuflash_program(const flash_progress* progress) {
  LogContext ndc("program");
  const adapter_setting& s = ctx().setting;
  ZU_LOG_INFO("device:" << s.deviceName << "; adapter:" << s.adapterName << "; reset:" << s.resetType
                        << " port:" << s.port << "; clock:" << s.clock << "; datatype:" << data_type_name()
                        << "; autoerase:" << ctx().autoErase << " algo[0]:" << ctx().drivers[0]);
  if (!context_usable("invalid device context instance", "invalid adapter name")) return 0;
  const outcome_watch outcome;
  connection c;
  find_tables(c);
  if (c.up == nullptr) {
    ZU_LOG_ERROR("can't get uplevel with: " << text_or_empty(core_name()) << "," << s.adapterName);
    return error_raise(ERR_ARCH_NOT_SUPPORTED);
  }
  if (c.fp == nullptr) {
    ZU_LOG_ERROR("get fp port error: " << ctx().algoType);
    return error_raise(ERR_NO_ALGORITHM_PORT);
  }
  if (!image_placeable(c.fp)) return 0;
  if (!c.up->init(ctx().device, &ctx().setting)) {
    error_raise(ERR_UPLEVEL_INIT);
    ZU_LOG_ERROR("uplevel init error");
    return 0;
  }
  if (!connect_target(c.up)) {
    ZU_LOG_ERROR("connectToTarget error: " << current_error_text());
    return 0;
  }
  const int result =
      outcome.settle(run_image_path(c, _zu_algo_program_bin, _zu_algo_program_elf, progress, "bad algo type"));
  if (ctx().dataType > 1) return result;
  ZU_LOG_INFO("exit: " << result);
  return result;
}

int zuflash_verify(const flash_progress* progress) {
  LogContext ndc("verify");
  const adapter_setting& s = ctx().setting;
  ZU_LOG_INFO("info: device:" << s.deviceName << " adapter:" << s.adapterName << " reset:" << s.resetType
                              << " port:" << s.port << " clock:" << s.clock << " datatype:" << data_type_name()
                              << " autoerase:" << ctx().autoErase << " algo[0]:" << ctx().drivers[0]);
  if (!context_usable("invalid device context instance", "invalid adapter name")) return 0;
  const outcome_watch outcome;
  connection c;
  find_tables(c);
  if (c.up == nullptr) {
    ZU_LOG_ERROR("invalid uplevel instance");
    return 0;
  }
  if (c.fp == nullptr) {
    ZU_LOG_ERROR("invalid fp port instance: " << ctx().algoType);
    return 0;
  }
  if (!image_placeable(c.fp)) return 0;
  if (!c.up->init(ctx().device, &ctx().setting)) {
    ZU_LOG_ERROR("uplevel init error");
    return 0;
  }
  if (!connect_target(c.up)) {
    ZU_LOG_ERROR("connect to target error");
    return 0;
  }
  const int result = outcome.settle(
      run_image_path(c, _zu_algo_verify_bin, _zu_algo_verify_elf, progress, "invalid data file type"));
  if (ctx().dataType > 1) return result;
  ZU_LOG_INFO("return " << result);
  return result;
}

int _zu_algo_program_bin(const fp_port* fp, const uplevel* up, const flash_progress* progress) {
  ZU_LOG_INFO("enter _zu_algo_program_bin");
  // The driver's record first: an image that does not fit the flash from its
  // offset is refused before it is read or the target is touched.
  FlashAlgorithm algo;
  std::vector<uint8_t> image;
  if (!fp->readDriverInfo(&algo, current_driver()) || !read_bin_image(algo, image)) return 0;
  if (!load_current_driver(fp, up, &algo)) return 0;
  const uint32_t length = static_cast<uint32_t>(image.size());
  if (ctx().autoErase &&
      !fp->eraseRange(driver_info_sectorAddress(&algo.deviceInfo, ctx().programOffset), length, progress))
    return 0;
  if (!fp->program(ctx().programOffset, image.data(), length, progress)) return 0;
  int result = 1;
  if (ctx().autoVerify) result = fp->verify(ctx().programOffset, image.data(), length, progress);
  ZU_LOG_INFO("_zu_algo_program_bin exit: " << result);
  return result;
}

int _zu_algo_verify_bin(const fp_port* fp, const uplevel* up, const flash_progress* progress) {
  ZU_LOG_DEBUG("_zu_algo_verify_bin()");
  FlashAlgorithm algo;
  if (!fp->readDriverInfo(&algo, current_driver())) return 0;
  std::vector<uint8_t> image;
  if (!read_bin_image(algo, image)) {
    if (last_error == ERR_IMAGE_OPEN) ZU_LOG_ERROR("open data file failed");
    if (last_error == ERR_IMAGE_READ) ZU_LOG_ERROR("data file read failed");
    return 0;
  }
  ZU_LOG_INFO("data file size: " << image.size());
  if (!load_current_driver(fp, up, &algo)) return 0;
  const int result = fp->verify(ctx().programOffset, image.data(), static_cast<uint32_t>(image.size()), progress);
  ZU_LOG_INFO("_zu_algo_verify_bin return " << result);
  return result;
}

namespace {

// The ELF paths: every load segment that falls in a driver's flash, gathered
// first, so that a sector shared by two segments is erased once and then holds
// both. Whole sectors are programmed; the bytes the image does not give are
// the erased value.
int run_elf(elf_work work, const fp_port* fp, const uplevel* up, const flash_progress* progress) {
  ElfReader elf;
  std::vector<elf_segment> segments;
  if (!read_elf_segments(elf, segments)) {
    if (work == ELF_PROGRAM) {
      ZU_LOG_ERROR(current_error_text());
    } else if (last_error == ERR_ELF_NO_SECTOR_INFO) {
      ZU_LOG_ERROR("_zu_algo_verify_elf return: 0. Get Program Header error");
    } else {
      ZU_LOG_ERROR("_zu_algo_verify_elf return: 0. can't open " << ctx().imageFile);
    }
    return 0;
  }
  // Every driver's part of the image first: an image that cannot be written whole
  // is refused before the target is touched.
  struct driver_part {
    const char* driver;
    std::vector<flash_span> spans;
  };
  std::vector<driver_part> parts;
  std::vector<flash_range> flash;
  for (uint32_t i = 0; i < context_driverCount(); ++i) {
    const char* driver = ctx().drivers[i];
    FlashAlgorithm algo;
    if (!fp->readDriverInfo(&algo, driver)) {
      if (work == ELF_PROGRAM) {
        ZU_LOG_ERROR("zu_algo_parse error");
      } else {
        ZU_LOG_ERROR("_zu_algo_verify_elf return 0. algo parse error:" << driver);
      }
      return 0;
    }
    const FlashDevice& dev = algo.deviceInfo;
    flash.push_back({dev.baseAddr, uint64_t{dev.baseAddr} + dev.totalSize});
    parts.push_back({driver, {}});
    if (!elf_image_spans(elf.file, segments, dev, parts.back().spans)) return error_raise(ERR_ILLEGAL_ELF);
  }
  if (!elf_image_fits_flash(segments, flash)) {
    ZU_LOG_ERROR("a segment of " << ctx().imageFile << " runs past the flash");
    return error_raise(ERR_IMAGE_TOO_LARGE);
  }
  for (driver_part& part : parts) {
    const char* driver = part.driver;
    std::vector<flash_span>& spans = part.spans;
    if (spans.empty()) continue;
    if (!fp->init(up, ctx().device, driver)) {
      ZU_LOG_ERROR((work == ELF_PROGRAM ? "fp_port init error" : "_zu_algo_verify_elf return 0. fp init error"));
      return 0;
    }
    if (!fp->loadDriver()) {
      ZU_LOG_ERROR((work == ELF_PROGRAM ? "fp_port driver_init error"
                                        : "_zu_algo_verify_elf return 0. fp driver init error"));
      return 0;
    }
    for (flash_span& span : spans) {
      const uint32_t length = static_cast<uint32_t>(span.bytes.size());
      if (work == ELF_PROGRAM) {
        if (ctx().autoErase && !fp->eraseRange(span.addr, length, progress)) return 0;
        if (!fp->program(span.firstSector, span.bytes.data(), length, progress)) {
          ZU_LOG_ERROR("fp_port program error");
          return 0;
        }
        if (!ctx().autoVerify) continue;
      }
      error_setStep("Verify");  // the gaps are read back for it
      if (!fill_gaps_from_target(up, span) || !fp->verify(span.firstSector, span.bytes.data(), length, progress)) {
        ZU_LOG_ERROR((work == ELF_PROGRAM ? "fp_port verify error" : "_zu_algo_verify_elf return 0. fp verify failed"));
        return 0;
      }
    }
  }
  return 1;
}

}  // namespace

int _zu_algo_program_elf(const fp_port* fp, const uplevel* up, const flash_progress* progress) {
  ZU_LOG_INFO("enter _zu_algo_program_elf");
  if (!run_elf(ELF_PROGRAM, fp, up, progress)) return 0;
  ZU_LOG_INFO("_zu_algo_program_elf exit: 1");
  return 1;
}

int _zu_algo_verify_elf(const fp_port* fp, const uplevel* up, const flash_progress* progress) {
  ZU_LOG_TRACE("_zu_algo_verify_elf()");
  if (!run_elf(ELF_VERIFY, fp, up, progress)) return 0;
  ZU_LOG_INFO("_zu_algo_verify_elf return 1");
  return 1;
}
