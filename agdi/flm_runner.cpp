#include "agdi/flm_runner.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/fileio/elf_reader.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

flm_context g_ctx;

// Core register numbers (DCRSR).
constexpr uint32_t R0 = 0, R1 = 1, R2 = 2, R3 = 3, R9 = 9, SP = 13, PC = 15;

// Halts at offset 0; entered at offset 4 with the function in R0 and its
// arguments in R1-R3, which it moves down to R0-R2.
constexpr uint8_t kStub[32] = {0x00, 0xBE, 0x00, 0x00, 0x10, 0xB5, 0x04, 0x46, 0x08, 0x46, 0x11,
                               0x46, 0x1A, 0x46, 0xA0, 0x47, 0x04, 0x46, 0xFF, 0xF7, 0xF5, 0xFF,
                               0x20, 0x46, 0x10, 0xBD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

const flm_function kFunctions[7] = {
    {FLM_INIT, "Init", FLM_ABSENT},           {FLM_UNINIT, "UnInit", FLM_ABSENT},
    {FLM_ERASECHIP, "EraseChip", FLM_ABSENT}, {FLM_ERASESECTOR, "EraseSector", FLM_ABSENT},
    {FLM_PROGRAMPAGE, "ProgramPage", FLM_ABSENT}, {FLM_VERIFY, "Verify", FLM_ABSENT},
    {FLM_STUB, "ExecFunction", FLM_ABSENT},
};

flm_function* function(int id) {
  for (flm_function& f : g_ctx.functions)
    if (f.id == id) return &f;
  return nullptr;
}

bool present(int id) {
  const flm_function* f = function(id);
  return f != nullptr && f->addr != FLM_ABSENT;
}

uint32_t clock_arg() {
  const device_info* d = g_ctx.device;
  return d != nullptr && d->debugSetting != nullptr ? d->debugSetting->systemResetClkFreq : 0;
}

// Core registers and run control go through the connection's low level; a
// connection without one (the partner adapter's bridge) is served by its
// debug-access table, which keeps its own register cache and state.
void write_core(uint32_t reg, uint32_t value) {
  if (g_ctx.lowlevel != nullptr) g_ctx.lowlevel->writeCoreReg(reg, value);
  else g_ctx.up->writeReg(reg, value);
}

// Sets the registers of one call and starts the core.
void start_call(const uint32_t (&regs)[6][2]) {
  const debug_lowlevel* ll = g_ctx.lowlevel;
  if (ll == nullptr) {
    for (const auto& r : regs) g_ctx.up->writeReg(r[0], r[1]);
    g_ctx.up->run();
  } else if (ll->writeCoreRegQueued != nullptr && ll->runQueued != nullptr && ll->flush != nullptr) {
    for (const auto& r : regs) ll->writeCoreRegQueued(r[0], r[1]);
    ll->runQueued();
    ll->flush();
  } else {
    for (const auto& r : regs) ll->writeCoreReg(r[0], r[1]);
    ll->run();
  }
}

bool core_halted() {
  if (g_ctx.lowlevel != nullptr) return g_ctx.lowlevel->isHalted() != 0;
  return g_ctx.up->pollState() == UPLEVEL_HALTED;
}

void halt_core() {
  if (g_ctx.lowlevel != nullptr) g_ctx.lowlevel->halt();
  else g_ctx.up->halt();
}

uint32_t read_r0() { return g_ctx.lowlevel != nullptr ? g_ctx.lowlevel->readCoreReg(R0) : g_ctx.up->readReg(R0); }

int init_with_retry(uint32_t fnc) {
  const uint32_t adr = g_ctx.flashDevice.DevAdr;
  if (flm_call(FLM_INIT, adr, clock_arg(), fnc)) return 1;
  return flm_call(FLM_INIT, adr, clock_arg(), fnc);
}

// Raw memory access that tells whether all of its transfers went through: a
// lost write leaves stale bytes in the page buffer that an algorithm would
// program as if they were the image.
bool write_raw(uint32_t addr, const uint8_t* data, uint32_t len) {
  const transfer_watch watch;
  g_ctx.up->writeMemRaw(addr, data, len);
  return !watch.failed();
}

bool read_raw(uint32_t addr, uint8_t* buffer, uint32_t len) {
  const transfer_watch watch;
  g_ctx.up->readMemRaw(addr, buffer, len);
  return !watch.failed();
}

// Whether `back`, read at `at`, holds `data`, but for the vector table's checksum word.
bool same_image(uint32_t at, const uint8_t* back, const uint8_t* data, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (at == 0 && i >= 28 && i < 32) continue;
    if (back[i] != data[i]) return false;
  }
  return true;
}

void step(const flash_progress* p, uint32_t count) {
  if (p != nullptr && p->step != nullptr) p->step(count);
}

void copy_descriptor(const std::vector<uint8_t>& section, FlashDevice* out) {
  std::memset(out, 0, sizeof *out);  // nothing of an earlier algorithm stays
  // An empty section has no bytes to copy (and its vector no buffer to copy from).
  if (!section.empty()) std::memcpy(out, section.data(), std::min(section.size(), sizeof *out));
}

// A descriptor whose geometry the operations can walk.
bool geometry_usable(const FlashDevice& d) {
  return d.szPage != 0 && d.szDev != 0 && d.sectors[0].szSector != 0 && d.sectors[0].szSector != FLM_ABSENT;
}

}  // namespace

flm_context& flm_runner() { return g_ctx; }

void flm_runner_reset() {
  g_ctx.up = nullptr;
  g_ctx.lowlevel = nullptr;
  g_ctx.device = nullptr;
  g_ctx.flmPath.clear();
  std::memset(&g_ctx.flashDevice, 0, sizeof g_ctx.flashDevice);
  g_ctx.bufferAddr = g_ctx.stackTop = 0;
  std::memcpy(g_ctx.functions, kFunctions, sizeof kFunctions);
}

int flm_readDescriptor(const char* path, FlashDevice* out) {
  ElfReader elf;
  if (path == nullptr || !elf.loadFile(path)) return error_raise(ERR_DRIVER_OPEN);
  std::vector<uint8_t> section;
  Elf32_Shdr h{};
  if (!elf.readSection("DevDscr", section, &h)) return error_raise(ERR_DRIVER_PARSE);
  copy_descriptor(section, out);
  return 1;
}

const char* flm_unusableReason(const char* path) {
  std::error_code ec;
  const bool file = path != nullptr && std::filesystem::is_regular_file(platform::to_native_path(path), ec);
  const char* text = error_text(file ? ERR_DRIVER_PARSE : ERR_DRIVER_OPEN);
  return text != nullptr ? text : "";
}

int flm_load() {
  const transfer_watch watch;
  std::memcpy(g_ctx.functions, kFunctions, sizeof kFunctions);
  ElfReader elf;
  if (!elf.loadFile(g_ctx.flmPath.c_str())) return error_raise(ERR_DRIVER_OPEN);
  if (g_ctx.up == nullptr) return error_raise(ERR_NO_ALGORITHM_PORT);
  const device_info* dev = g_ctx.device;
  if (dev == nullptr || dev->ramCount < 1 || dev->ramBlocks == nullptr) return error_raise(ERR_NO_SRAM_INFO);
  const uint32_t base = dev->ramBlocks[0].addr;
  const uint32_t ramSize = dev->ramBlocks[0].size;
  for (flm_function& f : g_ctx.functions) {
    if (f.id == FLM_STUB) {
      f.addr = base + 4;
      continue;
    }
    Elf32_Sym s{};
    if (elf.findSymbol(f.symbol, &s)) f.addr = s.st_value + base + 32;
  }
  g_ctx.up->writeMemRaw(base, kStub, sizeof kStub);

  std::vector<uint8_t> code, data;
  Elf32_Shdr h{};
  if (!elf.readSection("PrgCode", code, &h)) return error_raise(ERR_DRIVER_PARSE);
  if (32ull + code.size() > ramSize) return error_raise(ERR_DRIVER_PARSE);
  g_ctx.up->writeMemRaw(base + 32, code.data(), static_cast<uint32_t>(code.size()));
  uint64_t end = base + 32ull + code.size();
  if (elf.readSection("PrgData", data, &h)) {
    if (end + data.size() > base + 0ull + ramSize) return error_raise(ERR_DRIVER_PARSE);
    g_ctx.up->writeMemRaw(static_cast<uint32_t>(end), data.data(), static_cast<uint32_t>(data.size()));
    write_core(R9, base + 32 + h.sh_addr);
    end += data.size();
    std::vector<uint8_t> data1;
    if (elf.readSection("PrgData_1", data1, &h)) {
      if (end + data1.size() > base + 0ull + ramSize) return error_raise(ERR_DRIVER_PARSE);
      g_ctx.up->writeMemRaw(static_cast<uint32_t>(end), data1.data(), static_cast<uint32_t>(data1.size()));
      end += data1.size();
    }
  }
  std::vector<uint8_t> dscr;
  if (!elf.readSection("DevDscr", dscr, &h)) return error_raise(ERR_DRIVER_PARSE);
  copy_descriptor(dscr, &g_ctx.flashDevice);
  g_ctx.bufferAddr = static_cast<uint32_t>((end & ~3ull) + 8);
  g_ctx.stackTop = base + ramSize - 4;
  // A page buffer that reaches the stack, or a geometry that cannot be walked,
  // would overwrite RAM beyond the block or loop without end.
  if (!geometry_usable(g_ctx.flashDevice) || g_ctx.bufferAddr + 0ull + g_ctx.flashDevice.szPage > g_ctx.stackTop)
    return error_raise(ERR_DRIVER_PARSE);
  write_core(SP, g_ctx.stackTop);
  // Code or data that did not reach RAM would run as something else.
  return watch.failed() ? 0 : 1;
}

int flm_call(int id, uint32_t r1, uint32_t r2, uint32_t r3, uint32_t* result) {
  const flm_function* f = function(id);
  const flm_function* stub = function(FLM_STUB);
  if (f == nullptr || f->addr == FLM_ABSENT || stub->addr == FLM_ABSENT)
    return error_raise(ERR_DRIVER_FUNCTION_MISSING);
  if (g_ctx.up == nullptr) return 0;
  const transfer_watch watch;
  const uint32_t regs[6][2] = {{R0, f->addr}, {R1, r1}, {R2, r2},
                               {R3, r3}, {PC, stub->addr}, {SP, g_ctx.stackTop}};
  start_call(regs);
  // Out of time only when a poll that began after the time-out still finds the
  // core running: a host held up between two polls does not take a function
  // that ended meanwhile for one that hangs.
  const uint32_t start = platform::tick_ms();
  for (;;) {
    const bool late = platform::tick_ms() - start > FLM_CALL_TIMEOUT_MS;
    if (core_halted()) break;
    if (late) {
      // Stopped here, so that the next load does not write into a running core.
      halt_core();
      return error_raise(ERR_DRIVER_FUNCTION_TIMEOUT);
    }
    platform::busy_wait_us(10);
  }
  const uint32_t r0 = read_r0();
  // A register set-up, start or read that did not go through makes R0 say nothing.
  if (watch.failed()) return 0;
  if (result != nullptr) {
    *result = r0;
    return 1;
  }
  return r0 == 0 ? 1 : error_raise(ERR_DRIVER_FUNCTION_FAILED);
}

int flm_sector(uint32_t n, uint32_t* start, uint32_t* size) {
  const FlashDevice& d = g_ctx.flashDevice;
  uint32_t index = 0;
  for (int i = 0; i < FLM_SECTOR_MAX; ++i) {
    const FlashSectors& s = d.sectors[i];
    if (s.szSector == FLM_ABSENT || s.szSector == 0 || s.AddrSector >= d.szDev) break;
    uint32_t regionEnd = d.szDev;
    if (i + 1 < FLM_SECTOR_MAX && d.sectors[i + 1].szSector != FLM_ABSENT && d.sectors[i + 1].szSector != 0 &&
        d.sectors[i + 1].AddrSector < regionEnd)
      regionEnd = d.sectors[i + 1].AddrSector;
    for (uint64_t off = s.AddrSector; off < regionEnd; off += s.szSector) {
      if (index == n) {
        *start = d.DevAdr + static_cast<uint32_t>(off);
        *size = s.szSector;
        return 1;
      }
      if (++index >= FLM_SECTOR_MAX) return 0;
    }
  }
  return 0;
}

int flm_eraseChip(const flash_progress* progress) {
  if (!init_with_retry(FLM_FNC_ERASE)) return 0;
  if (present(FLM_ERASECHIP)) {
    if (!flm_call(FLM_ERASECHIP, 0, 0, 0)) return 0;
    step(progress, g_ctx.flashDevice.szDev);
  } else {
    uint64_t erased = 0;
    uint32_t start, size;
    for (uint32_t n = 0; erased < g_ctx.flashDevice.szDev && flm_sector(n, &start, &size); ++n) {
      if (!flm_call(FLM_ERASESECTOR, start, 0, 0)) return 0;
      step(progress, size);
      erased += size;
    }
  }
  return flm_call(FLM_UNINIT, FLM_FNC_ERASE, 0, 0);
}

int flm_eraseRange(uint32_t address, uint32_t length, const flash_progress* progress) {
  if (!init_with_retry(FLM_FNC_ERASE)) return 0;
  const uint64_t end = static_cast<uint64_t>(address) + length;
  const FlashDevice& d = g_ctx.flashDevice;
  uint32_t start, size;
  // First the sector holding the address: the last one starting at or below it.
  uint32_t first = 0;
  bool any = address < d.DevAdr + 0ull + d.szDev;
  for (uint32_t n = 0; any && flm_sector(n, &start, &size); ++n) {
    if (start <= address) first = n;
    else break;
  }
  for (uint32_t n = first; any && length != 0 && n < FLM_SECTOR_MAX && flm_sector(n, &start, &size) && start < end;
       ++n) {
    if (!flm_call(FLM_ERASESECTOR, start, 0, 0)) return 0;
    step(progress, size);
  }
  return flm_call(FLM_UNINIT, FLM_FNC_ERASE, 0, 0);
}

int flm_program(uint32_t address, const uint8_t* data, uint32_t length, const flash_progress* progress) {
  if (!flm_call(FLM_INIT, g_ctx.flashDevice.DevAdr, clock_arg(), FLM_FNC_PROGRAM)) return 0;
  const uint32_t page = g_ctx.flashDevice.szPage;
  const uint32_t lead = address % page;
  const size_t used = lead + static_cast<size_t>(length);
  // Algorithms program whole words: a tail inside a word is padded with the
  // erased value, which leaves those bytes as they were.
  std::vector<uint8_t> buf((used + 3) & ~size_t{3}, g_ctx.flashDevice.valEmpty);
  if (lead != 0 && !read_raw(address - lead, buf.data(), lead)) return 0;
  if (length != 0) std::memcpy(buf.data() + lead, data, length);
  uint32_t at = address - lead;
  for (size_t off = 0; off < buf.size();) {
    const uint32_t n = static_cast<uint32_t>(buf.size() - off < page ? buf.size() - off : page);
    if (!write_raw(g_ctx.bufferAddr, buf.data() + off, n)) return 0;
    if (!flm_call(FLM_PROGRAMPAGE, at, n, g_ctx.bufferAddr)) return 0;
    step(progress, static_cast<uint32_t>(std::min<size_t>(n, used - off)));
    off += n;
    at += n;
  }
  return flm_call(FLM_UNINIT, FLM_FNC_PROGRAM, 0, 0);
}

int flm_verify(uint32_t address, const uint8_t* data, uint32_t length, const flash_progress* progress) {
  const bool withVerify = present(FLM_VERIFY);
  if (withVerify && !flm_call(FLM_INIT, g_ctx.flashDevice.DevAdr, clock_arg(), FLM_FNC_VERIFY)) return 0;
  const uint32_t page = g_ctx.flashDevice.szPage;
  std::vector<uint8_t> back;
  for (uint32_t off = 0; off < length;) {
    const uint32_t n = length - off < page ? length - off : page;
    const uint32_t at = address + off;
    bool match;
    if (withVerify) {
      if (!write_raw(g_ctx.bufferAddr, data + off, n)) return 0;
      uint32_t r0 = 0;
      const transfer_watch watch;
      match = flm_call(FLM_VERIFY, at, n, g_ctx.bufferAddr, &r0) && r0 == at + n;
      if (watch.failed()) return 0;  // the adapter's fault, not a mismatch
    } else {
      back.assign(n, 0);
      if (!read_raw(at, back.data(), n)) return 0;
      match = same_image(at, back.data(), data + off, n);
      if (!match) {
        // A table that cannot tell a failed read (the partner bridge) leaves
        // the buffer as it was: read again over other bytes. Readings that
        // differ are no flash contents but the adapter's failure.
        std::vector<uint8_t> again(n, 0xA5);
        if (!read_raw(at, again.data(), n)) return 0;
        if (again != back) return error_transfer();
      }
    }
    if (!match) {
      if (progress != nullptr && progress->failed != nullptr) progress->failed();
      return error_overwrite(ERR_VERIFY);
    }
    step(progress, n);
    off += n;
  }
  return withVerify ? flm_call(FLM_UNINIT, FLM_FNC_VERIFY, 0, 0) : 1;
}
