#include "marlin_adapter.h"

#include <algorithm>
#include <cstring>

namespace sim::marlin {

namespace {

// ARMv6-M debug registers (Debug Control Block, FPB).
constexpr uint32_t kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8, kDemcr = 0xE000EDFC;
constexpr uint32_t kAircr = 0xE000ED0C, kAircrSysReset = 0x05FA0004;
constexpr uint32_t kDhcsrKey = 0xA05F0000, kCDebugEn = 1u << 0, kCHalt = 1u << 1, kCStep = 1u << 2;
constexpr uint32_t kCMaskInts = 1u << 3;
constexpr uint32_t kDcrsrWrite = 1u << 16;
constexpr uint32_t kDemcrVcCoreReset = 1u << 0;
constexpr uint32_t kFpCtrl = 0xE0002000, kFpComp0 = 0xE0002008, kFpKeyEnable = 0x3;
constexpr uint32_t kRegPc = 15, kRegReserved = 19, kRegLast = 20;
constexpr uint32_t kSwDpIdcodeM0 = 0x0BB11477;
constexpr uint32_t kSHalt = 1u << 17;

// ADIv5 SW-DP registers (A[3:2]) and the MEM-AP's (APSEL 0, bank 0).
constexpr uint8_t kDpIdcodeAbort = 0, kDpCtrlStat = 1, kDpSelect = 2, kDpRdbuff = 3;
constexpr uint8_t kApCsw = 0, kApTar = 1, kApDrw = 3;
constexpr uint32_t kAbortClearAll = 0x1E;  // STKCMPCLR, STKERRCLR, WDERRCLR, ORUNERRCLR
constexpr uint32_t kPowerUpReq = 0x50000000, kPowerUpAck = 0xA0000000;
constexpr uint32_t kStickyFlags = 0x000000B2;  // STICKYORUN, STICKYCMP, STICKYERR, WDATAERR
constexpr uint32_t kCswBase = 0xA2000000;       // HPROT data/privileged, no auto-increment

// The chip's ISP flash controller and register lock.
constexpr uint32_t kRegLock = 0x50000100;
constexpr uint32_t kFmcCtl = 0x5000C000, kFmcAddr = 0x5000C004, kFmcData = 0x5000C008, kFmcCmd = 0x5000C00C,
                   kFmcTrig = 0x5000C010;
constexpr uint32_t kCtlIspEn = 1u << 0, kCtlFail = 1u << 6;
constexpr uint32_t kIspProgram = 0x21, kIspPageErase = 0x22, kIspChipErase = 0x26;
constexpr uint32_t kIspPage = 512;

constexpr int kHaltTries = 100;

uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws) put32(out, w);
  return out;
}
// The usual 16-byte reply: the echoed code and three words.
std::vector<uint8_t> echo(uint32_t code, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0) {
  return words({code, w1, w2, w3});
}

}  // namespace

Adapter::Result Adapter::open() {
  if (pulled_) return Result::Gone;
  open_ = true;
  return Result::Ok;
}

void Adapter::close() {
  open_ = false;
  replies_.clear();
  pending_write_.reset();
}

bool Adapter::count_transfer() {
  if (pulled_) return false;
  if (faults_.pull_after >= 0 && int64_t(transfers_) >= faults_.pull_after) {
    pulled_ = true;
    open_ = false;
    replies_.clear();
    return false;
  }
  ++transfers_;
  return true;
}

bool Adapter::hung() const { return faults_.hang_after >= 0 && int64_t(transfers_) > faults_.hang_after; }

Adapter::Result Adapter::write_report(std::span<const uint8_t> report) {
  if (!count_transfer() || !open_) return Result::Gone;
  if (report.size() < 3 || report.size() > kReportSize || report[0] != 0) return Result::Malformed;
  ++stats_.reports_in;
  if (hung()) return Result::Ok;
  const uint8_t seq = report[1] & 0x7F;
  const size_t length = std::min<size_t>(report[2], std::min(kMaxPayload, report.size() - 3));
  std::span<const uint8_t> payload = report.subspan(3, length);
  const bool reply_wanted = !(faults_.no_reply_after >= 0 && int64_t(command_reports_) == faults_.no_reply_after);
  ++command_reports_;

  uint32_t error = OK;
  uint32_t code = 0;
  Bytes out;
  if (pending_write_) {  // the data of a Write_Flash
    PendingWrite w = *pending_write_;
    pending_write_.reset();
    code = Write_Flash;
    if (payload.size() < w.length) {
      error = ERROR_FLASH_WRITE;
      out = echo(Write_Flash);
    } else {
      out = write_flash(w.addr, payload.first(w.length), error);
    }
  } else if (payload.size() < 4) {
    error = ERROR_NO_FUNC;
    out = echo(0);
  } else {
    code = le32(payload, 0);
    if (code == Write_Flash) {
      if (payload.size() < 12 || le32(payload, 8) > kMaxPayload) {
        error = ERROR_FLASH_WRITE;
        out = echo(Write_Flash);
      } else {
        pending_write_ = PendingWrite{le32(payload, 4), le32(payload, 8)};
        log_.push_back({seq, code, Bytes(payload.begin(), payload.end()), OK});
        ++stats_.commands;
        return Result::Ok;  // answered after its data
      }
    } else {
      out = execute(code, payload, error);
    }
  }
  ++stats_.commands;
  if (error) {
    ++stats_.errors;
    error_ = error;
  }
  log_.push_back({seq, code, Bytes(payload.begin(), payload.end()), error});
  if (reply_wanted) queue_reply(seq, error != OK, out);
  return Result::Ok;
}

Adapter::Result Adapter::read_report(std::vector<uint8_t>& report) {
  if (!count_transfer() || !open_) return Result::Gone;
  if (replies_.empty() || hung()) return Result::Timeout;
  report = std::move(replies_.front());
  replies_.pop_front();
  ++stats_.reports_out;
  return Result::Ok;
}

void Adapter::queue_reply(uint8_t seq, bool error_flag, const Bytes& payload) {
  Bytes r(kReportSize, 0);
  const size_t n = std::min(payload.size(), kMaxPayload);
  r[1] = uint8_t(seq | (error_flag ? 0x80 : 0));
  r[2] = uint8_t(n);
  std::copy_n(payload.begin(), n, r.begin() + 3);
  if (replies_.size() >= kReplyQueueLimit) {
    replies_.pop_front();
    ++stats_.stale_replies_dropped;
  }
  replies_.push_back(std::move(r));
}

Adapter::Bytes Adapter::execute(uint32_t code, std::span<const uint8_t> rec, uint32_t& error) {
  auto need = [&](size_t n) {
    if (rec.size() >= n) return true;
    error = ERROR_NO_FUNC;
    return false;
  };
  switch (code) {
    case Get_Version:
      return words({kFirmwareVersion, kVersionWord, 1u /* pro */, uint32_t(kProFirst) | uint32_t(kProSecond) << 16});
    case Check_Connect: {
      // First byte 0: the target answers.
      uint32_t id = 0;
      return echo(mem_read(kDhcsr, 4, id) ? 0 : 1);
    }
    case Setup: {
      if (!need(24)) return echo(code);
      connect_target();
      const uint32_t first = le32(rec, 4), second = le32(rec, 12);
      return echo(Setup, (first & 0xFFFF) | (second & 0xFFFF) << 16, 3300u | 1u << 16);
    }
    case Device_ID: return words({Device_ID, kSwDpIdcodeM0});
    case Get_Error: {
      uint32_t e = error_;
      error_ = OK;
      return words({e});
    }
    case SetFlashMode:
      if (!need(8)) return echo(code);
      flash_mode_ = le32(rec, 4);
      return echo(code);
    case Read_Flash:
    case Read_Block: return read_block(rec, error);
    case Write_Block: return write_block(rec, error);
    case Erase_Flash: return erase_flash(rec, error);
    case Erase_FlashChip: return erase_chip(error);
    case Read_REG_ALL: return read_regs(rec, error);
    case Write_REG_ALL: return write_regs(rec, error);
    case Access_REG:
    case Access_MEM:
    case Access_MEM_FB:
    case Access_FE: return reg_access(code, rec, error);
    case Set_BreakPoint:
    case Clr_BreakPoint: return breakpoint(code, rec, error);
    case MCU_Step_Run:
      if (!step()) error = ERROR_WAIT_HALT;
      return echo(code);
    case MCU_Stop_Run: {
      uint32_t at = 0;
      if (!halt()) error = ERROR_WAIT_HALT;
      else if (!pc(at)) error = ERROR_GET_REG;
      return echo(code, at);
    }
    case MCU_Free_Run:
      if (!run()) error = ERROR_SET_REG;
      return echo(code);
    case Get_MCU_State: {
      bool halted = false;
      uint32_t at = 0;
      if (!is_halted(halted) || (halted && !pc(at))) {
        error = ERROR_GET_REG;
        return echo(code, 0, 1);
      }
      return halted ? echo(code, at, 0) : echo(code, 0, 1);
    }
    case MCU_RESET: return reset(rec, error);
    default:
      error = ERROR_NO_FUNC;
      return echo(code);
  }
}

// Register-access record: code, count, want-before, want-after, reserved, then
// up to four entries {address, value, keep-mask}. Each word becomes
// (old AND keep) OR (value AND NOT keep); a keep-mask of all ones only reads.
// The reply holds per entry the word after the access and the word before it.
Adapter::Bytes Adapter::reg_access(uint32_t code, std::span<const uint8_t> rec, uint32_t& error) {
  if (rec.size() < 8) {
    error = ERROR_NO_FUNC;
    return {};
  }
  const size_t count = std::min<size_t>({rec[4], 4, (rec.size() - 8) / 12});
  if (count == 0) {
    error = ERROR_NO_FUNC;
    return {};
  }
  const bool regs = code == Access_REG;
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t addr = le32(rec, 8 + 12 * i), value = le32(rec, 12 + 12 * i), keep = le32(rec, 16 + 12 * i);
    uint32_t before = 0, after = 0;
    bool ok = regs ? core_reg_read(addr, before) : (!(addr & 3) && mem_read(addr, 4, before));
    if (!ok) {
      error = ERROR_GET_REG;
    } else if (keep == 0xFFFFFFFF) {
      after = before;
    } else {
      const uint32_t word = (before & keep) | (value & ~keep);
      ok = regs ? core_reg_write(addr, word) && core_reg_read(addr, after)
                : mem_write(addr, 4, word) && mem_read(addr, 4, after);
      if (!ok) error = ERROR_SET_REG;
    }
    put32(out, after);
    put32(out, before);
  }
  return out;
}

Adapter::Bytes Adapter::read_regs(std::span<const uint8_t> rec, uint32_t& error) {
  if (rec.size() < 12) {
    error = ERROR_NO_FUNC;
    return {};
  }
  const uint32_t first = le32(rec, 4), count = le32(rec, 8);
  if (count == 0 || count > kMaxPayload / 4 || first > kRegLast || count > kRegLast + 1 - first) {
    error = ERROR_GET_REG;
    return {};
  }
  bool halted = false;
  if (!is_halted(halted)) error = ERROR_GET_REG;
  else if (!halted) error = ERROR_WAIT_CORE_REG;
  Bytes out;
  for (uint32_t r = first; r < first + count; ++r) {
    uint32_t v = 0;
    if (!error && !core_reg_read(r, v)) error = ERROR_GET_REG;
    put32(out, v);
  }
  return out;
}

Adapter::Bytes Adapter::write_regs(std::span<const uint8_t> rec, uint32_t& error) {
  if (rec.size() < 12) {
    error = ERROR_NO_FUNC;
    return echo(Write_REG_ALL);
  }
  const uint32_t first = le32(rec, 4), count = le32(rec, 8);
  if (count == 0 || count > 12 || rec.size() < 12 + 4 * size_t(count) || first > kRegLast ||
      count > kRegLast + 1 - first) {
    error = ERROR_SET_REG;
    return echo(Write_REG_ALL);
  }
  bool halted = false;
  if (!is_halted(halted) || !halted) {
    error = halted ? ERROR_SET_REG : ERROR_WAIT_CORE_REG;
    return echo(Write_REG_ALL);
  }
  for (uint32_t i = 0; i < count; ++i)
    if (!core_reg_write(first + i, le32(rec, 12 + 4 * i))) error = ERROR_SET_REG;
  return echo(Write_REG_ALL);
}

Adapter::Bytes Adapter::read_block(std::span<const uint8_t> rec, uint32_t& error) {
  if (rec.size() < 12) {
    error = ERROR_NO_FUNC;
    return {};
  }
  const uint32_t code = le32(rec, 0), addr = le32(rec, 4), length = le32(rec, 8);
  if (length > kMaxPayload) {
    error = ERROR_NO_FUNC;
    return {};
  }
  const uint32_t fail = code == Read_Flash ? ERROR_FLASH_READ : ERROR_GET_REG;
  Bytes out(length, 0);
  for (uint32_t i = 0; i < length;) {
    const uint32_t a = addr + i;
    const uint32_t size = (a & 3) == 0 && length - i >= 4 ? 4 : 1;
    uint32_t v = 0;
    if (!mem_read(a, size, v)) error = fail;
    for (uint32_t k = 0; k < size; ++k) out[i + k] = uint8_t(v >> (8 * k));
    i += size;
  }
  return out;
}

Adapter::Bytes Adapter::write_block(std::span<const uint8_t> rec, uint32_t& error) {
  if (rec.size() < 12) {
    error = ERROR_NO_FUNC;
    return echo(Write_Block);
  }
  const uint32_t addr = le32(rec, 4), length = le32(rec, 8);
  if (length > rec.size() - 12) {
    error = ERROR_SET_REG;
    return echo(Write_Block);
  }
  for (uint32_t i = 0; i < length;) {
    const uint32_t a = addr + i;
    uint32_t size = 1, v = rec[12 + i];
    if ((a & 3) == 0 && length - i >= 4) {
      size = 4;
      v = le32(rec, 12 + i);
    }
    if (!mem_write(a, size, v)) error = ERROR_SET_REG;
    i += size;
  }
  return echo(Write_Block);
}

Adapter::Bytes Adapter::write_flash(uint32_t addr, std::span<const uint8_t> data, uint32_t& error) {
  if (flash_mode_ != kFlashModeRewrite || (addr & 3) || (data.size() & 3) || !isp_begin()) {
    error = ERROR_FLASH_WRITE;
    return echo(Write_Flash);
  }
  for (size_t i = 0; i < data.size() && !error; i += 4)
    if (!isp_command(kIspProgram, addr + uint32_t(i), le32(data, i))) error = ERROR_FLASH_WRITE;
  if (!isp_end()) error = ERROR_FLASH_WRITE;
  return echo(Write_Flash);
}

Adapter::Bytes Adapter::erase_flash(std::span<const uint8_t> rec, uint32_t& error) {
  if (rec.size() < 12) {
    error = ERROR_NO_FUNC;
    return echo(Erase_Flash);
  }
  const uint32_t addr = le32(rec, 4), length = std::max<uint32_t>(le32(rec, 8), 1);
  if (flash_mode_ != kFlashModeRewrite || !isp_begin()) {
    error = ERROR_FLASH_ERASE_PAGE;
    return echo(Erase_Flash);
  }
  const uint64_t end = uint64_t(addr) + length;
  for (uint64_t page = addr & ~(kIspPage - 1); page < end && !error; page += kIspPage)
    if (!isp_command(kIspPageErase, uint32_t(page), 0)) error = ERROR_FLASH_ERASE_PAGE;
  if (!isp_end()) error = ERROR_FLASH_ERASE_PAGE;
  return echo(Erase_Flash);
}

Adapter::Bytes Adapter::erase_chip(uint32_t& error) {
  if (!isp_begin()) {
    error = ERROR_FLASH_ERASE_CHIP;
    return echo(Erase_FlashChip);
  }
  if (!isp_command(kIspChipErase, 0, 0)) error = ERROR_FLASH_ERASE_CHIP;
  if (!isp_end()) error = ERROR_FLASH_ERASE_CHIP;
  return echo(Erase_FlashChip);
}

// Reset kinds: 1 and option 3 let the core run from reset; the other kinds
// (0, 2, 4, 5) hold it halted at its reset vector.
Adapter::Bytes Adapter::reset(std::span<const uint8_t> rec, uint32_t& error) {
  if (rec.size() < 12) {
    error = ERROR_NO_FUNC;
    return echo(MCU_RESET);
  }
  const uint32_t kind = le32(rec, 4), option = le32(rec, 8);
  const bool run_after = kind == 1 || option == 3;
  uint32_t demcr = 0;
  bool halted = false;
  const bool ok = mem_read(kDemcr, 4, demcr) && is_halted(halted) &&
                  mem_write(kDhcsr, 4, kDhcsrKey | kCDebugEn | (halted ? kCHalt : 0)) &&
                  mem_write(kDemcr, 4, run_after ? demcr & ~kDemcrVcCoreReset : demcr | kDemcrVcCoreReset) &&
                  mem_write(kAircr, 4, kAircrSysReset) && mem_write(kDemcr, 4, demcr & ~kDemcrVcCoreReset);
  if (!ok || (!run_after && !wait_halted())) error = ERROR_WAIT_RESET;
  return echo(MCU_RESET);
}

// Set_BreakPoint / Clr_BreakPoint {address, unused, unused}: a comparator of
// the breakpoint unit; w1 is its number (0xFFFFFFFF: none free / none found).
Adapter::Bytes Adapter::breakpoint(uint32_t code, std::span<const uint8_t> rec, uint32_t& error) {
  if (rec.size() < 8) {
    error = ERROR_NO_FUNC;
    return echo(code);
  }
  const uint32_t addr = le32(rec, 4);
  uint32_t ctrl = 0;
  if (addr >= 0x20000000 || !mem_read(kFpCtrl, 4, ctrl)) {
    error = ERROR_SET_REG;
    return echo(code, 0xFFFFFFFF);
  }
  const uint32_t count = (ctrl >> 4) & 0xF;
  const uint32_t want = (addr & 0x1FFFFFFC) | ((addr & 2) ? 2u << 30 : 1u << 30) | 1u;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t comp = 0;
    if (!mem_read(kFpComp0 + 4 * i, 4, comp)) {
      error = ERROR_SET_REG;
      return echo(code, 0xFFFFFFFF);
    }
    const bool match = comp == want;
    if ((code == Set_BreakPoint && (match || !(comp & 1))) || (code == Clr_BreakPoint && match)) {
      if (!mem_write(kFpComp0 + 4 * i, 4, code == Set_BreakPoint ? want : 0) ||
          !mem_write(kFpCtrl, 4, kFpKeyEnable))
        error = ERROR_SET_REG;
      return echo(code, i);
    }
  }
  if (code == Set_BreakPoint) error = ERROR_SET_REG;
  return echo(code, 0xFFFFFFFF);
}

// The firmware's connection to the target (the link set-up): it switches the
// breakpoint unit on, so that comparators the host writes take effect.
void Adapter::connect_target() {
  link_ = false;
  mem_write(kFpCtrl, 4, kFpKeyEnable);
}

bool Adapter::swd(bool ap, bool read, uint8_t a32, uint32_t data_out, uint32_t& data_in) {
  for (int tries = 0; tries <= kWaitRetries; ++tries) {
    uint32_t data = data_out;
    ++stats_.swd_transfers;
    const DebugPort::Ack ack = dp_.swd_transfer(ap, read, a32, data);
    if (ack == DebugPort::OK) {
      if (read) data_in = data;
      return true;
    }
    if (ack == DebugPort::WAIT) {
      ++stats_.swd_waits;
      continue;
    }
    if (ack == DebugPort::FAULT) {
      ++stats_.swd_faults;
      uint32_t clear = kAbortClearAll;  // ready for the next command
      dp_.swd_transfer(false, false, kDpIdcodeAbort, clear);
    } else {
      link_ = false;  // no answer: the next access starts the link again
    }
    break;
  }
  ++stats_.swd_failures;
  return false;
}

bool Adapter::link_up() {
  if (link_) return true;
  uint32_t v = 0;
  csw_.reset();
  dp_.swd_line_reset();
  ++stats_.swd_transfers;
  if (dp_.swd_transfer(false, true, kDpIdcodeAbort, v) != DebugPort::OK) {
    ++stats_.swd_failures;
    return false;
  }
  if (!swd(false, false, kDpIdcodeAbort, kAbortClearAll, v) || !swd(false, false, kDpSelect, 0, v) ||
      !swd(false, false, kDpCtrlStat, kPowerUpReq, v) || !swd(false, true, kDpCtrlStat, 0, v) ||
      (v & kPowerUpAck) != kPowerUpAck)
    return false;
  link_ = true;
  return true;
}

bool Adapter::ap_select(uint32_t csw) {
  if (!link_up()) return false;
  uint32_t none = 0;
  if (csw_ == csw) return true;
  csw_.reset();
  if (!swd(true, false, kApCsw, csw, none)) return false;
  csw_ = csw;
  return true;
}

bool Adapter::sticky_clear() {
  uint32_t ctrl = 0;
  if (!swd(false, true, kDpCtrlStat, 0, ctrl)) return false;
  if (!(ctrl & kStickyFlags)) return true;
  ++stats_.swd_faults;
  ++stats_.swd_failures;
  uint32_t none = 0;
  swd(false, false, kDpIdcodeAbort, kAbortClearAll, none);
  return false;
}

// A word, halfword or byte through the MEM-AP. The data travels in the byte
// lanes of its address; the read is posted and comes back through RDBUFF.
bool Adapter::mem_read(uint32_t addr, uint32_t size, uint32_t& value) {
  const uint32_t code = size == 4 ? 2 : size == 2 ? 1 : 0;
  uint32_t lanes = 0, none = 0;
  value = 0;
  if (!ap_select(kCswBase | code) || !swd(true, false, kApTar, addr, none) || !swd(true, true, kApDrw, 0, none) ||
      !swd(false, true, kDpRdbuff, 0, lanes))
    return false;
  value = size == 4 ? lanes : (lanes >> (8 * (addr & 3))) & ((1u << (8 * size)) - 1);
  return true;
}

bool Adapter::mem_write(uint32_t addr, uint32_t size, uint32_t value) {
  const uint32_t code = size == 4 ? 2 : size == 2 ? 1 : 0;
  const uint32_t lanes = size == 4 ? value : value << (8 * (addr & 3));
  uint32_t none = 0;
  // A write the bus refused answers OK and leaves STICKYERR for the next access.
  return ap_select(kCswBase | code) && swd(true, false, kApTar, addr, none) &&
         swd(true, false, kApDrw, lanes, none) && sticky_clear();
}

bool Adapter::is_halted(bool& halted) {
  uint32_t dhcsr = 0;
  if (!mem_read(kDhcsr, 4, dhcsr)) return false;
  halted = dhcsr & kSHalt;
  return true;
}

bool Adapter::wait_halted() {
  bool halted = false;
  for (int i = 0; i <= kHaltTries; ++i) {
    if (!is_halted(halted)) return false;
    if (halted) return true;
    target_.advance(1);
  }
  return false;
}

bool Adapter::core_reg_read(uint32_t reg, uint32_t& value) {
  value = 0;
  if (reg > kRegLast) return false;
  if (reg == kRegReserved) return true;
  return mem_write(kDcrsr, 4, reg) && mem_read(kDcrdr, 4, value);
}

bool Adapter::core_reg_write(uint32_t reg, uint32_t value) {
  if (reg > kRegLast) return false;
  if (reg == kRegReserved) return true;
  return mem_write(kDcrdr, 4, value) && mem_write(kDcrsr, 4, kDcrsrWrite | reg);
}

bool Adapter::halt() { return mem_write(kDhcsr, 4, kDhcsrKey | kCDebugEn | kCHalt) && wait_halted(); }

bool Adapter::step() {
  bool halted = false;
  return is_halted(halted) && halted && mem_write(kDhcsr, 4, kDhcsrKey | kCDebugEn | kCStep | kCMaskInts) &&
         wait_halted();
}

bool Adapter::run() { return mem_write(kDhcsr, 4, kDhcsrKey | kCDebugEn); }

bool Adapter::pc(uint32_t& value) { return core_reg_read(kRegPc, value); }

bool Adapter::isp_begin() {
  uint32_t lock = 0, ctl = 0;
  if (!mem_read(kRegLock, 4, lock) || !mem_read(kFmcCtl, 4, isp_saved_ctl_)) return false;
  isp_was_unlocked_ = lock != 0;
  for (uint8_t b : kIspUnlockSequence)
    if (!mem_write(kRegLock, 4, b)) return false;
  return mem_write(kFmcCtl, 4, (isp_saved_ctl_ & ~kCtlFail) | kCtlIspEn) && mem_read(kFmcCtl, 4, ctl) &&
         (ctl & kCtlIspEn);
}

// Polls the trigger until the controller is done; false when it stays busy or
// cannot be read.
bool Adapter::isp_idle() {
  for (uint32_t i = 0; i < kIspPollLimit; ++i) {
    uint32_t trig = 0;
    if (!mem_read(kFmcTrig, 4, trig)) return false;
    if (!(trig & 1)) return true;
    target_.tick_time_us(kIspPollUs);
  }
  return false;
}

bool Adapter::isp_end() {
  const bool idle = isp_idle();
  const bool ctl = mem_write(kFmcCtl, 4, isp_saved_ctl_ & ~kCtlFail);
  const bool lock = isp_was_unlocked_ || mem_write(kRegLock, 4, 0);
  return idle && ctl && lock;
}

bool Adapter::isp_command(uint32_t cmd, uint32_t addr, uint32_t data) {
  uint32_t ctl = 0;
  if (!mem_write(kFmcCmd, 4, cmd) || !mem_write(kFmcAddr, 4, addr) || !mem_write(kFmcData, 4, data) ||
      !mem_write(kFmcTrig, 4, 1) || !isp_idle() || !mem_read(kFmcCtl, 4, ctl))
    return false;
  if (ctl & kCtlFail) {
    mem_write(kFmcCtl, 4, ctl);  // writing the flag back clears it
    return false;
  }
  return true;
}

}  // namespace sim::marlin
