// Target: construction, the flash backing file and the public operations.
#include "scs_regs.h"
#include "target_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

constexpr uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x00100000;
// Second peripheral window: system and flash-controller registers of chips
// that have them there (FlashCtrlKind::Isp).
constexpr uint32_t kSysBase = 0x50000000, kSysSize = 0x00100000;
constexpr uint64_t kPageRound = 0x1000;  // Unicorn maps whole 4 KB pages

uint64_t round_up(uint64_t v) { return (v + kPageRound - 1) & ~(kPageRound - 1); }

// The core's accesses (the debugger's go through Target::mem_read/mem_write).
uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user, uint32_t base) {
  auto* t = static_cast<Target::Impl*>(user);
  t->settle();
  uint32_t v = 0;
  const uint32_t addr = base + static_cast<uint32_t>(offset);
  t->bus_read(addr, size, v);
  t->core_io(false, addr);
  return v;
}
void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user, uint32_t base) {
  auto* t = static_cast<Target::Impl*>(user);
  if (t->abandoned.active) return;  // the instruction faulted: its stores do not happen
  t->settle();
  const uint32_t addr = base + static_cast<uint32_t>(offset);
  t->bus_write(addr, size, static_cast<uint32_t>(value));
  t->core_io(true, addr);
}
uint64_t periph_read(uc_engine* uc, uint64_t off, unsigned size, void* user) {
  return mmio_read(uc, off, size, user, kPeriphBase);
}
void periph_write(uc_engine* uc, uint64_t off, unsigned size, uint64_t v, void* user) {
  mmio_write(uc, off, size, v, user, kPeriphBase);
}
uint64_t ppb_read_cb(uc_engine* uc, uint64_t off, unsigned size, void* user) {
  return mmio_read(uc, off, size, user, regs::kPpbBase);
}
uint64_t sys_read_cb(uc_engine* uc, uint64_t off, unsigned size, void* user) {
  return mmio_read(uc, off, size, user, kSysBase);
}
void sys_write_cb(uc_engine* uc, uint64_t off, unsigned size, uint64_t v, void* user) {
  mmio_write(uc, off, size, v, user, kSysBase);
}
void ppb_write_cb(uc_engine* uc, uint64_t off, unsigned size, uint64_t v, void* user) {
  mmio_write(uc, off, size, v, user, regs::kPpbBase);
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

void install_hooks(Target::Impl& t);  // run.cpp

Target::Impl::Impl(const TargetConfig& config) {
  try {
    init(config);
  } catch (...) {
    release();
    throw;
  }
}

void Target::Impl::init(const TargetConfig& config) {
  chip = find_chip(config.chip);
  if (!chip) throw std::invalid_argument("unknown chip: " + config.chip);
  if (chip->core && config.core && *chip->core != *config.core)
    throw std::invalid_argument("chip " + config.chip + " has no such core");
  if (!chip->core && !config.core) throw std::invalid_argument("chip " + config.chip + " needs a core");
  core = chip->core ? *chip->core : *config.core;
  if (config.fpb_code_comparators < 0 || config.fpb_code_comparators > 15)
    throw std::invalid_argument("an FPB has 1 to 15 code comparators");
  unalign_trap_at_reset = config.unalign_trap;
  fp_code = config.fpb_code_comparators ? config.fpb_code_comparators : core == CoreKind::M3 ? 6 : 4;
  ns_per_instruction = std::max<uint64_t>(1, 1'000'000'000ull / chip->clock_hz);

  flash.bytes.assign(round_up(chip->flash_size), 0xFF);
  ram.assign(round_up(chip->ram_size), 0);
  if (!config.flash_file.empty()) {
    flash_fd = ::open(config.flash_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (flash_fd < 0)
      throw std::runtime_error("cannot open flash file " + config.flash_file + ": " + std::strerror(errno));
    ssize_t got = ::pread(flash_fd, flash.bytes.data(), chip->flash_size, 0);
    if (got < 0) got = 0;
    // A new or short file: the rest is erased flash; write the whole array once.
    std::fill(flash.bytes.begin() + got, flash.bytes.end(), 0xFF);
    if (static_cast<uint32_t>(got) < chip->flash_size &&
        ::pwrite(flash_fd, flash.bytes.data(), chip->flash_size, 0) != static_cast<ssize_t>(chip->flash_size))
      throw std::runtime_error("cannot write flash file " + config.flash_file);
  }
  code_view = flash.bytes;
  // Every change of the flash array: the core's view follows (Unicorn's
  // translated code of that range is stale), and so does the backing file.
  flash.persist = [this](uint32_t offset, uint32_t length) {
    if (boot_rom_size == 0) {
      std::memcpy(code_view.data() + offset, flash.bytes.data() + offset, length);
      flush_code(chip->flash_base + offset, length);
    }
    if (flash_fd >= 0 &&
        ::pwrite(flash_fd, flash.bytes.data() + offset, length, offset) != static_cast<ssize_t>(length))
      std::fprintf(stderr, "sim: flash file write failed: %s\n", std::strerror(errno));
  };
  flash.boot_rom_changed = [this](uint32_t offset, uint32_t length) {
    uint32_t size = 0;
    const uint8_t* rom = block->boot_rom(size);
    if (boot_rom_size == 0 || rom == nullptr || offset >= size) return;
    length = std::min(length, size - offset);
    std::memcpy(code_view.data() + offset, rom + offset, length);
    flush_code(chip->flash_base + offset, length);
  };
  block = make_chip_block(*chip, flash, stats);

  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "uc_open");
  check(uc_ctl_set_cpu_model(uc, core == CoreKind::M3 ? UC_CPU_ARM_CORTEX_M3 : UC_CPU_ARM_CORTEX_M0),
        "cpu model");
  check(uc_mem_map_ptr(uc, chip->flash_base, code_view.size(), UC_PROT_READ | UC_PROT_EXEC, code_view.data()),
        "map flash");
  check(uc_mem_map_ptr(uc, chip->ram_base, ram.size(), UC_PROT_ALL, ram.data()), "map ram");
  check(uc_mmio_map(uc, kPeriphBase, kPeriphSize, periph_read, this, periph_write, this), "map peripherals");
  if (chip->flash_ctrl == FlashCtrlKind::Isp)
    check(uc_mmio_map(uc, kSysBase, kSysSize, sys_read_cb, this, sys_write_cb, this), "map system registers");
  check(uc_mmio_map(uc, regs::kPpbBase, regs::kPpbSize, ppb_read_cb, this, ppb_write_cb, this), "map ppb");
  install_hooks(*this);
  reset_debug_blocks();
  core_reset(true);  // power-on: the core comes out of reset running
}

Target::Impl::~Impl() { release(); }

void Target::Impl::release() {
  if (uc) uc_close(uc);
  uc = nullptr;
  if (flash_fd >= 0) ::close(flash_fd);
  flash_fd = -1;
}

void Target::Impl::flush_code(uint32_t addr, uint32_t size) {
  uc_ctl_remove_cache(uc, addr, static_cast<uint64_t>(addr) + size);
}

void Target::Impl::sync_code_view() {
  uint32_t size = 0;
  const uint8_t* rom = block->boot_rom(size);
  size = std::min<uint32_t>(size, static_cast<uint32_t>(code_view.size()));
  if (rom == nullptr) size = 0;
  if (size == 0 && boot_rom_size == 0) return;  // the main flash, as before
  boot_rom_size = size;
  if (size == 0) {
    std::copy(flash.bytes.begin(), flash.bytes.end(), code_view.begin());  // the mapped buffer stays
  } else {
    std::fill(code_view.begin(), code_view.end(), 0xFF);
    std::memcpy(code_view.data(), rom, size);
  }
  flush_code(chip->flash_base, static_cast<uint32_t>(code_view.size()));
}

void Target::Impl::tick_time(uint64_t ns) {
  now_ns += ns;
  block->tick(now_ns);
}

bool Target::Impl::reg_read(uint32_t addr, uint32_t& value) {
  if (addr >= regs::kPpbBase && addr - regs::kPpbBase < regs::kPpbSize) return ppb_read(addr, value);
  if (addr >= kPeriphBase && addr - kPeriphBase < kPeriphSize) {
    if (block->decodes(addr)) {
      block->tick(now_ns);
      return block->read(addr, value);
    }
    auto it = plain_regs.find(addr);
    value = it == plain_regs.end() ? 0 : it->second;
    return true;
  }
  if (addr >= kSysBase && addr - kSysBase < kSysSize && block->decodes(addr)) {
    block->tick(now_ns);
    return block->read(addr, value);
  }
  return false;
}

bool Target::Impl::reg_write(uint32_t addr, uint32_t value) {
  if (addr >= regs::kPpbBase && addr - regs::kPpbBase < regs::kPpbSize) return ppb_write(addr, value);
  if (addr >= kPeriphBase && addr - kPeriphBase < kPeriphSize) {
    if (block->decodes(addr)) {
      block->tick(now_ns);
      return block->write(addr, value);
    }
    plain_regs[addr] = value;
    return true;
  }
  if (addr >= kSysBase && addr - kSysBase < kSysSize && block->decodes(addr)) {
    block->tick(now_ns);
    bool ok = block->write(addr, value);
    if (block->take_reset_request()) core_reset(true);
    return ok;
  }
  return false;
}

bool Target::Impl::bus_read(uint32_t addr, uint32_t size, uint32_t& value) {
  value = 0;
  if ((size != 1 && size != 2 && size != 4) || (addr & (size - 1))) return false;
  const uint8_t* mem = nullptr;
  if (addr >= chip->flash_base && addr - chip->flash_base < chip->flash_size) {
    block->tick(now_ns);
    if (boot_rom_size != 0 && addr - chip->flash_base >= boot_rom_size) return false;
    mem = code_view.data() + (addr - chip->flash_base);
  } else if (addr >= chip->ram_base && addr - chip->ram_base < chip->ram_size) {
    mem = ram.data() + (addr - chip->ram_base);
  }
  if (mem) {
    std::memcpy(&value, mem, size);  // little-endian host and target
    return true;
  }
  uint32_t word = 0;
  if (!reg_read(addr & ~3u, word)) return false;
  unsigned shift = (addr & 3u) * 8;
  value = size == 4 ? word : (word >> shift) & ((1u << (size * 8)) - 1);
  return true;
}

bool Target::Impl::bus_write(uint32_t addr, uint32_t size, uint32_t value) {
  if ((size != 1 && size != 2 && size != 4) || (addr & (size - 1))) return false;
  if (addr >= chip->flash_base && addr - chip->flash_base < chip->flash_size) return true;  // ignored
  if (addr >= chip->ram_base && addr - chip->ram_base < chip->ram_size) {
    std::memcpy(ram.data() + (addr - chip->ram_base), &value, size);
    flush_code(addr, size);
    return true;
  }
  if (size == 4) return reg_write(addr, value);
  uint32_t word = 0;
  uint32_t base = addr & ~3u;
  if (!reg_read(base, word)) return false;
  unsigned shift = (addr & 3u) * 8;
  uint32_t mask = ((1u << (size * 8)) - 1) << shift;
  word = (word & ~mask) | ((value << shift) & mask);
  return reg_write(base, word);
}

Target::Target(const TargetConfig& config) : impl_(std::make_unique<Impl>(config)) {}
Target::~Target() = default;

void Target::Impl::log_access(uint32_t addr, uint32_t size, bool write, uint32_t value, bool ok) {
  if (!bus_log_on) return;
  if (bus_log.size() >= kBusLogLimit) {
    ++bus_log_dropped;
    return;
  }
  bus_log.push_back(BusAccess{addr, size, write, value, ok});
}

bool Target::mem_read(uint32_t addr, uint32_t size, uint32_t& value) {
  bool ok = impl_->bus_read(addr, size, value);
  impl_->log_access(addr, size, false, value, ok);
  return ok;
}

bool Target::mem_write(uint32_t addr, uint32_t size, uint32_t value) {
  bool ok = impl_->bus_write(addr, size, value);
  impl_->log_access(addr, size, true, value, ok);
  return ok;
}

void Target::enable_bus_log(bool on) { impl_->bus_log_on = on; }
const std::vector<BusAccess>& Target::bus_log() const { return impl_->bus_log; }
uint64_t Target::bus_log_dropped() const { return impl_->bus_log_dropped; }
void Target::clear_bus_log() {
  impl_->bus_log.clear();
  impl_->bus_log_dropped = 0;
}

void Target::set_reset_line(bool asserted) {
  if (asserted == impl_->reset_line) return;
  impl_->reset_line = asserted;
  if (asserted) {
    impl_->reset_st = true;
  } else {
    impl_->core_reset(true);
  }
}

void Target::advance(uint64_t max_instructions) { impl_->run(max_instructions); }
void Target::tick_time_us(uint64_t us) { impl_->tick_time(us * 1000); }
uint64_t Target::now_us() const { return impl_->now_ns / 1000; }
const ChipModel& Target::chip() const { return *impl_->chip; }
CoreKind Target::core() const { return impl_->core; }
bool Target::halted() const { return impl_->halted; }
Stats& Target::stats() { return impl_->stats; }
Faults& Target::faults() { return impl_->faults; }

}  // namespace sim
