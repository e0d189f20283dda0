// System registers and the in-system-programming (ISP) flash controller of the
// partner's Cortex-M0 parts (FlashCtrlKind::Isp).
//
// 0x50000000 system ID (read-only), 0x50000004 reset source (plain),
// 0x50000008 reset control (bit 0: chip reset; protected),
// 0x50000100 register lock: the three unlock bytes written in a row open the
// protected registers and the word reads 1; any other write locks them (0).
// 0x50000200 power control (bit 2 the flash controller's clock, on after
// reset; protected).
// 0x5000C000 FMC control (protected): bit 0 ISP enable, bit 1 boot select
// (LDROM), bits 4 and 5 stored, bit 6 ISP failure flag (write 1 to clear);
// +4 address, +8 data, +0xC command, +0x10 trigger (write 1 to start; bit 0
// reads 1 while the command runs), +0x1C control 2 (bit 0 stored).
// Writes to a protected register while locked are ignored.
//
// Commands: 0x00 read word (the word holding the address: its low two bits
// are not decoded), 0x21 program word (clears bits), 0x22 erase the 512-byte
// page, 0x26 erase the whole APROM, 0x0B company ID, 0x0C flash device ID. ISP
// addresses: APROM from 0, LDROM (4 KB) from 0x100000, configuration words
// (8 bytes) from 0x300000. A command started without ISP enable, without the
// flash clock, while another runs, with an unknown code or with an unaligned
// (program) or absent address sets the failure flag and does nothing.
// Commands take modelled time.
//
// Boot selection: the chip samples bit 1 of the FMC control word at each
// reset; with it set the CPU sees the LDROM at address 0 (the APROM is then
// reached through ISP only) until a reset with the bit clear.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "chip_block.h"

namespace sim {
namespace {

constexpr uint32_t kSysId = 0x50000000, kRstCtl = 0x50000008;
constexpr uint32_t kRegLock = 0x50000100, kPwrCtl = 0x50000200;
constexpr uint32_t kFmcCtl = 0x5000C000, kFmcAddr = 0x5000C004, kFmcData = 0x5000C008, kFmcCmd = 0x5000C00C,
                   kFmcTrig = 0x5000C010, kFmcCtl2 = 0x5000C01C;
constexpr uint32_t kCtlIspEn = 1u << 0, kCtlBootLdrom = 1u << 1, kCtlFail = 1u << 6, kCtlStored = 0x3Fu;
constexpr uint32_t kPwrFlashClock = 1u << 2;

constexpr uint32_t kLdromBase = 0x100000, kLdromSize = 4096;
constexpr uint32_t kConfigBase = 0x300000, kConfigSize = 8;
constexpr uint32_t kPage = 512;
constexpr uint32_t kCompanyId = 0x000000DA;

constexpr uint64_t kReadNs = 1'000;               // 1 us
constexpr uint64_t kProgramNs = 10'000;           // 10 us
constexpr uint64_t kPageEraseNs = 1'000'000;      // 1 ms
constexpr uint64_t kChipEraseNs = 10'000'000;     // 10 ms

class IspBlock final : public ChipBlock {
 public:
  IspBlock(const ChipModel& chip, FlashStore& flash, Stats& stats)
      : chip_(chip), flash_(flash), stats_(stats), ldrom_(kLdromSize, 0xFF), config_(kConfigSize, 0xFF) {
    system_reset();
  }

  bool decodes(uint32_t addr) const override { return addr >= 0x50000000 && addr < 0x50010000; }

  bool read(uint32_t addr, uint32_t& value) override {
    switch (addr) {
      case kSysId: value = chip_.did0; return true;
      case kRegLock: value = unlocked_ ? 1 : 0; return true;
      case kPwrCtl: value = pwr_ctl_; return true;
      case kFmcCtl: value = ctl_; return true;
      case kFmcAddr: value = addr_; return true;
      case kFmcData: value = data_; return true;
      case kFmcCmd: value = cmd_; return true;
      case kFmcTrig: value = busy_ ? 1 : 0; return true;
      default: break;
    }
    auto it = plain_.find(addr);
    value = it == plain_.end() ? 0 : it->second;
    return true;
  }

  bool write(uint32_t addr, uint32_t value) override {
    switch (addr) {
      case kSysId: return true;
      case kRegLock: lock_write(value & 0xFF); return true;
      case kRstCtl:
        if (unlocked_ && (value & 1u)) reset_requested_ = true;
        return true;
      case kPwrCtl:
        if (unlocked_) pwr_ctl_ = value;
        return true;
      case kFmcCtl2:
        if (unlocked_) plain_[addr] = value;
        return true;
      case kFmcCtl:
        if (!unlocked_) return true;
        ctl_ = (ctl_ & kCtlFail) | (value & kCtlStored);
        if (value & kCtlFail) ctl_ &= ~kCtlFail;
        return true;
      case kFmcAddr: addr_ = value; return true;
      case kFmcData: data_ = value; return true;
      case kFmcCmd: cmd_ = value & 0x7F; return true;
      case kFmcTrig:
        if (value & 1u) start();
        return true;
      default: break;
    }
    plain_[addr] = value;
    return true;
  }

  void tick(uint64_t now_ns) override {
    now_ns_ = now_ns;
    if (busy_ && now_ns >= done_ns_) finish();
  }

  void system_reset() override {
    if (busy_) finish();
    unlocked_ = false;
    lock_step_ = 0;
    ctl_ &= kCtlBootLdrom;  // the boot selection survives a reset, and takes effect
    boot_ldrom_ = (ctl_ & kCtlBootLdrom) != 0;
    pwr_ctl_ = kPwrFlashClock;
    addr_ = data_ = cmd_ = 0;
    plain_.clear();
  }

  const uint8_t* boot_rom(uint32_t& size) const override {
    size = boot_ldrom_ ? kLdromSize : 0;
    return boot_ldrom_ ? ldrom_.data() : nullptr;
  }

  bool take_reset_request() override {
    bool r = reset_requested_;
    reset_requested_ = false;
    return r;
  }

 private:
  static constexpr std::array<uint8_t, 3> kUnlock = kIspUnlockSequence;

  void lock_write(uint32_t byte) {
    if (byte == kUnlock[lock_step_]) {
      if (++lock_step_ == kUnlock.size()) {
        unlocked_ = true;
        lock_step_ = 0;
      }
      return;
    }
    lock_step_ = byte == kUnlock[0] ? 1 : 0;
    unlocked_ = false;
  }

  // The bytes behind an ISP address range, or nullptr when it is not all in one region.
  uint8_t* region(uint32_t isp_addr, uint32_t length, uint32_t* offset_in_apram = nullptr,
                  uint32_t* offset_in_ldrom = nullptr) {
    auto inside = [&](uint32_t base, uint32_t size) {
      return isp_addr >= base && isp_addr - base <= size && length <= size - (isp_addr - base);
    };
    if (inside(0, chip_.flash_size)) {
      if (offset_in_apram) *offset_in_apram = isp_addr;
      return flash_.bytes.data() + isp_addr;
    }
    if (inside(kLdromBase, kLdromSize)) {
      if (offset_in_ldrom) *offset_in_ldrom = isp_addr - kLdromBase;
      return ldrom_.data() + (isp_addr - kLdromBase);
    }
    if (inside(kConfigBase, kConfigSize)) return config_.data() + (isp_addr - kConfigBase);
    return nullptr;
  }

  void start() {
    if (!(ctl_ & kCtlIspEn) || !(pwr_ctl_ & kPwrFlashClock) || busy_) return fail();
    uint64_t duration = 0;
    switch (cmd_) {
      case 0x00:
        if (!region(addr_ & ~3u, 4)) return fail();
        duration = kReadNs;
        break;
      case 0x21:
        if ((addr_ & 3u) || !region(addr_, 4)) return fail();
        duration = kProgramNs;
        break;
      case 0x22:
        if (!region(addr_ & ~(kPage - 1), addr_ >= kConfigBase ? kConfigSize : kPage)) return fail();
        duration = kPageEraseNs;
        break;
      case 0x26: duration = kChipEraseNs; break;
      case 0x0B: case 0x0C: duration = kReadNs; break;
      default: return fail();
    }
    op_ = cmd_;
    op_addr_ = addr_;
    op_data_ = data_;
    busy_ = true;
    done_ns_ = now_ns_ + duration;
    if (op_ != 0x00 && op_ != 0x0B && op_ != 0x0C) {
      ++stats_.flash_ops;
      stats_.flash_busy_us += duration / 1000;
    }
  }

  void fail() { ctl_ |= kCtlFail; }

  void finish() {
    busy_ = false;
    uint32_t apram_off = UINT32_MAX, ldrom_off = UINT32_MAX;
    switch (op_) {
      case 0x00: std::memcpy(&data_, region(op_addr_ & ~3u, 4), 4); break;
      case 0x0B: data_ = kCompanyId; break;
      case 0x0C: data_ = chip_.did1; break;
      case 0x21: {
        uint8_t* p = region(op_addr_, 4, &apram_off, &ldrom_off);
        for (int i = 0; i < 4; ++i) p[i] &= static_cast<uint8_t>(op_data_ >> (8 * i));
        if (apram_off != UINT32_MAX) flash_.persist(apram_off, 4);
        if (ldrom_off != UINT32_MAX && boot_ldrom_) flash_.boot_rom_changed(ldrom_off, 4);
        break;
      }
      case 0x22: {
        uint32_t page = op_addr_ & ~(kPage - 1);
        uint32_t length = page >= kConfigBase ? kConfigSize : kPage;
        std::memset(region(page, length, &apram_off, &ldrom_off), 0xFF, length);
        if (apram_off != UINT32_MAX) flash_.persist(apram_off, length);
        if (ldrom_off != UINT32_MAX && boot_ldrom_) flash_.boot_rom_changed(ldrom_off, length);
        break;
      }
      case 0x26:
        std::memset(flash_.bytes.data(), 0xFF, chip_.flash_size);
        flash_.persist(0, chip_.flash_size);
        break;
      default: break;
    }
  }

  const ChipModel& chip_;
  FlashStore& flash_;
  Stats& stats_;
  std::vector<uint8_t> ldrom_, config_;
  uint64_t now_ns_ = 0, done_ns_ = 0;
  bool busy_ = false;
  bool unlocked_ = false;
  bool boot_ldrom_ = false;        // the boot selection sampled at the last reset
  uint32_t pwr_ctl_ = kPwrFlashClock;
  size_t lock_step_ = 0;
  bool reset_requested_ = false;
  uint32_t ctl_ = 0, addr_ = 0, data_ = 0, cmd_ = 0;
  uint32_t op_ = 0, op_addr_ = 0, op_data_ = 0;
  std::map<uint32_t, uint32_t> plain_;
};

}  // namespace

std::unique_ptr<ChipBlock> make_isp_block(const ChipModel& chip, FlashStore& flash, Stats& stats) {
  return std::make_unique<IspBlock>(chip, flash, stats);
}

}  // namespace sim
