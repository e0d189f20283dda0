// The LM3S flash controller and system-control identification registers.
//
// Flash controller (0x400FD000): FMA (address), FMD (data), FMC (command,
// key 0xA442 in bits 31:16; WRITE bit 0, ERASE bit 1, MERASE bit 2; a command
// bit stays set while the operation runs), FCRIS/FCIM/FCMISC (bit 0 access
// error, bit 1 programming done). Programming only clears bits; a page erase
// sets 1 KB to 0xFF; a mass erase the whole array. Operations take modelled
// time. FMPPEn (n = 0..3, each bit a 2 KB block) protect flash against program
// and erase: a cleared bit makes the operation an access error. FMPREn and
// FMPPEn bits can only be cleared; a system reset does not restore them here
// (the committed values of a real part survive it too).
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "chip_block.h"

namespace sim {
namespace {

constexpr uint32_t kFma = 0x400FD000, kFmd = 0x400FD004, kFmc = 0x400FD008, kFcris = 0x400FD00C,
                   kFcim = 0x400FD010, kFcmisc = 0x400FD014;
constexpr uint32_t kSysctl = 0x400FE000;
constexpr uint32_t kDid0 = 0x400FE000, kDid1 = 0x400FE004, kDc0 = 0x400FE008, kDc1 = 0x400FE010;
constexpr uint32_t kFmpre0 = 0x400FE130, kFmppe0 = 0x400FE134, kUsecrl = 0x400FE140;
constexpr uint32_t kFmpreN = 0x400FE200, kFmppeN = 0x400FE400;  // FMPRE0..3, FMPPE0..3

constexpr uint32_t kFmcKey = 0xA4420000;
constexpr uint32_t kFmcWrite = 1u << 0, kFmcErase = 1u << 1, kFmcMerase = 1u << 2;
constexpr uint32_t kAccessError = 1u << 0, kProgramDone = 1u << 1;
constexpr uint32_t kProtectBlock = 2048;

// Modelled durations.
constexpr uint64_t kWordProgramNs = 20'000;        // 20 us
constexpr uint64_t kPageEraseNs = 20'000'000;      // 20 ms
constexpr uint64_t kMassEraseNs = 200'000'000;     // 200 ms

class Lm3sBlock final : public ChipBlock {
 public:
  Lm3sBlock(const ChipModel& chip, FlashStore& flash, Stats& stats) : chip_(chip), flash_(flash), stats_(stats) {
    system_reset();
  }

  bool decodes(uint32_t addr) const override {
    return (addr >= kFma && addr <= kFcmisc) || (addr >= kSysctl && addr < kSysctl + 0x1000);
  }

  bool read(uint32_t addr, uint32_t& value) override {
    switch (addr) {
      case kFma: value = fma_; return true;
      case kFmd: value = fmd_; return true;
      case kFmc: value = fmc_; return true;  // the key does not read back
      case kFcris: value = fcris_; return true;
      case kFcim: value = fcim_; return true;
      case kFcmisc: value = fcris_ & fcim_; return true;
      case kDid0: value = chip_.did0; return true;
      case kDid1: value = chip_.did1; return true;
      case kDc0: value = chip_.dc0; return true;
      case kDc1: value = chip_.dc1; return true;
      case kFmpre0: value = fmpre_[0]; return true;
      case kFmppe0: value = fmppe_[0]; return true;
      case kUsecrl: value = usecrl_; return true;
      default: break;
    }
    if (addr >= kFmpreN && addr < kFmpreN + 16 && !(addr & 3)) {
      value = fmpre_[(addr - kFmpreN) / 4];
      return true;
    }
    if (addr >= kFmppeN && addr < kFmppeN + 16 && !(addr & 3)) {
      value = fmppe_[(addr - kFmppeN) / 4];
      return true;
    }
    if (addr >= kSysctl && addr < kSysctl + 0x1000) {  // the rest of system control: plain storage
      auto it = other_.find(addr);
      value = it == other_.end() ? 0 : it->second;
      return true;
    }
    value = 0;
    return true;
  }

  bool write(uint32_t addr, uint32_t value) override {
    switch (addr) {
      case kFma: fma_ = value & 0x0003FFFF; return true;
      case kFmd: fmd_ = value; return true;
      case kFmc: command(value); return true;
      case kFcris: return true;  // read-only
      case kFcim: fcim_ = value & 3u; return true;
      case kFcmisc: fcris_ &= ~(value & 3u); return true;  // write one to clear
      case kDid0: case kDid1: case kDc0: case kDc1: return true;
      case kFmpre0: fmpre_[0] &= value; return true;  // bits can only be cleared
      case kFmppe0: fmppe_[0] &= value; return true;
      case kUsecrl: usecrl_ = value & 0xFF; return true;
      default: break;
    }
    if (addr >= kFmpreN && addr < kFmpreN + 16) {
      fmpre_[(addr - kFmpreN) / 4] &= value;
    } else if (addr >= kFmppeN && addr < kFmppeN + 16) {
      fmppe_[(addr - kFmppeN) / 4] &= value;
    } else if (addr >= kSysctl && addr < kSysctl + 0x1000) {
      other_[addr] = value;
    }
    return true;
  }

  void tick(uint64_t now_ns) override {
    now_ns_ = now_ns;
    if (busy_ && now_ns >= done_ns_) finish();
  }

  std::optional<uint64_t> busy_until() const override {
    return busy_ ? std::optional<uint64_t>(done_ns_) : std::nullopt;
  }

  void system_reset() override {
    if (busy_) finish();  // an operation under way completes
    fma_ = fmd_ = fmc_ = fcris_ = fcim_ = 0;
    usecrl_ = 0x31;
    other_.clear();
  }

 private:
  void command(uint32_t value) {
    if ((value & 0xFFFF0000) != kFmcKey || busy_) return;  // wrong key, or busy: ignored
    uint32_t bits = value & (kFmcWrite | kFmcErase | kFmcMerase);
    if (!bits) return;
    // One command at a time; the lowest requested bit wins.
    uint32_t cmd = bits & -bits;
    uint64_t duration = 0;
    if (cmd == kFmcWrite) {
      if ((fma_ & 3u) || !writable(fma_, 4)) return access_error();
      duration = kWordProgramNs;
    } else if (cmd == kFmcErase) {
      uint32_t page = fma_ & ~(chip_.flash_page - 1);
      if (!writable(page, chip_.flash_page)) return access_error();
      duration = kPageEraseNs;
    } else {
      if (!writable(0, chip_.flash_size)) return access_error();
      duration = kMassEraseNs;
    }
    fmc_ = cmd;
    busy_ = true;
    done_ns_ = now_ns_ + duration;
    ++stats_.flash_ops;
    stats_.flash_busy_us += duration / 1000;
  }

  bool writable(uint32_t offset, uint32_t length) const {
    if (offset >= chip_.flash_size || length > chip_.flash_size - offset) return false;
    for (uint32_t a = offset & ~(kProtectBlock - 1); a < offset + length; a += kProtectBlock) {
      uint32_t block = a / kProtectBlock;
      if (block < 128 && !(fmppe_[block / 32] & (1u << (block % 32)))) return false;
    }
    return true;
  }

  void access_error() { fcris_ |= kAccessError; }

  void finish() {
    busy_ = false;
    uint8_t* mem = flash_.bytes.data();
    if (fmc_ == kFmcWrite) {
      for (int i = 0; i < 4; ++i) mem[fma_ + i] &= static_cast<uint8_t>(fmd_ >> (8 * i));
      flash_.persist(fma_, 4);
    } else if (fmc_ == kFmcErase) {
      uint32_t page = fma_ & ~(chip_.flash_page - 1);
      std::memset(mem + page, 0xFF, chip_.flash_page);
      flash_.persist(page, chip_.flash_page);
    } else if (fmc_ == kFmcMerase) {
      std::memset(mem, 0xFF, chip_.flash_size);
      flash_.persist(0, chip_.flash_size);
    }
    fmc_ = 0;
    fcris_ |= kProgramDone;
  }

  const ChipModel& chip_;
  FlashStore& flash_;
  Stats& stats_;
  uint64_t now_ns_ = 0, done_ns_ = 0;
  bool busy_ = false;
  uint32_t fma_ = 0, fmd_ = 0, fmc_ = 0, fcris_ = 0, fcim_ = 0;
  uint32_t usecrl_ = 0x31;
  std::array<uint32_t, 4> fmpre_{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  std::array<uint32_t, 4> fmppe_{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  std::map<uint32_t, uint32_t> other_;
};

class NoBlock final : public ChipBlock {
 public:
  bool read(uint32_t, uint32_t& value) override { value = 0; return false; }
  bool write(uint32_t, uint32_t) override { return false; }
  void tick(uint64_t) override {}
  void system_reset() override {}
  bool decodes(uint32_t) const override { return false; }
};

}  // namespace

std::unique_ptr<ChipBlock> make_chip_block(const ChipModel& chip, FlashStore& flash, Stats& stats) {
  switch (chip.flash_ctrl) {
    case FlashCtrlKind::Lm3s: return std::make_unique<Lm3sBlock>(chip, flash, stats);
    case FlashCtrlKind::Isp: return make_isp_block(chip, flash, stats);
    case FlashCtrlKind::None: break;
  }
  return std::make_unique<NoBlock>();
}

}  // namespace sim
