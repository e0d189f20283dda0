#include "rivet_adapter.h"

#include <algorithm>
#include <fstream>

namespace sim::rivet {

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

constexpr uint32_t kPage = 1024;
constexpr uint32_t kMaxWrite = 1024, kMaxReadBack = 64;
constexpr uint32_t kMaxField = 0x10000;  // larger counts are refused as garbage
constexpr uint32_t kFamily = 0x00020000, kMayUpdate = 0x00400000;

// DP and MEM-AP register numbers (A[3:2]).
constexpr uint8_t DP_SELECT = 2, DP_RDBUFF = 3;
constexpr uint8_t AP_CSW = 0, AP_TAR = 1, AP_DRW = 3;
constexpr uint32_t CSW_BASE = 0xA2000000, CSW_INC_SINGLE = 0x10;
constexpr uint32_t kTarRange = 1024;  // auto-increment is only guaranteed inside 1 KB

}  // namespace

Adapter::Adapter(Target& target, DebugPort& dp, Config config)
    : target_(target), dp_(dp), config_(std::move(config)), flash_(kFlashSize, 0xFF) {
  // Some firmware in both areas, so that a missing erase is seen.
  std::fill(flash_.begin(), flash_.begin() + kLoaderBase, 0xA5);
  std::fill(flash_.begin() + kLoaderBase, flash_.begin() + kLoaderBase + 0x800, 0x5A);
}

void Adapter::restart() {
  in_.clear();
  replies_.clear();
  link_ = false;
}

bool Adapter::present() {
  if (absent_opens_ == 0) return true;
  ++stats_.refused_opens;
  if (absent_opens_ > 0) --absent_opens_;
  return false;
}

size_t Adapter::take_replies(uint8_t* out, size_t max) {
  size_t n = std::min(max, replies_.size());
  std::copy_n(replies_.begin(), n, out);
  replies_.erase(replies_.begin(), replies_.begin() + long(n));
  return n;
}

uint32_t Adapter::status_word() const {
  if (config_.marlin) return (link_ ? 0x00100000u : 0u) | 0x00010000u;
  const bool may = iap_mode_ ? config_.iap_may_update : config_.ice_may_update;
  const uint32_t family = iap_mode_ ? uint32_t(config_.iap_family & 0xF) << 16 : kFamily;
  return family | (may ? kMayUpdate : 0) | version();
}

void Adapter::put_word(uint32_t v) {
  for (int i = 0; i < 4; ++i) replies_.push_back(uint8_t(v >> (8 * i)));
}

// Bytes of the packet at p: 0 while incomplete, -1 for an unknown opcode or
// a count that no host sends.
long Adapter::packet_length(const uint8_t* p, size_t avail) const {
  auto need = [avail](size_t n) -> long { return avail >= n ? long(n) : 0; };
  switch (p[0]) {
    case 0x40: case 0x80: case 0x86: case 0x87: return need(2);
    case 0x41: return need(6);
    case 0x42: return need(4);
    case 0x43: return avail < 4 ? 0 : need(4 + le16(p + 2));
    case 0x44: case 0x48: case 0x4A: {
      if (p[0] == 0x44) return need(10);
      if (avail < 10) return 0;
      const uint32_t n = le32(p + 6);
      if (n > kMaxField) return -1;
      return p[0] == 0x48 ? need(10 + n) : 10;
    }
    case 0x45: return need(6);
    case 0x81: case 0x90: case 0x93: return need(5);
    case 0x84: case 0x85: case 0x88: case 0x8A: return 1;
    case 0x89: return config_.marlin ? 1 : -1;
    case 0x94: {
      if (avail < 9) return 0;
      const uint32_t n = le32(p + 5);
      if (n > kMaxField) return -1;
      return need(9 + n);
    }
    case 0x95: return need(config_.read_back_count32 ? 9 : 6);
    default: return -1;
  }
}

void Adapter::feed(std::span<const uint8_t> bytes) {
  in_.insert(in_.end(), bytes.begin(), bytes.end());
  size_t pos = 0;
  while (pos < in_.size()) {
    const long len = packet_length(in_.data() + pos, in_.size() - pos);
    if (len == 0) break;
    if (len < 0) {
      // Not a packet: nothing after it can be trusted either.
      ++stats_.protocol_errors;
      pos = in_.size();
      break;
    }
    ++stats_.packets;
    execute(in_.data() + pos);
    pos += size_t(len);
    if (booting_) {  // the adapter leaves the bus: what followed is lost
      booting_ = false;
      restart();
      return;
    }
  }
  in_.erase(in_.begin(), in_.begin() + long(pos));
}

bool Adapter::swd(bool ap, bool read, uint8_t a32, uint32_t& data) {
  const uint32_t wdata = data;
  for (int tries = 0; tries <= kWaitRetries; ++tries) {
    if (!read) data = wdata;
    const DebugPort::Ack ack = dp_.swd_transfer(ap, read, a32, data);
    if (ack == DebugPort::OK) return true;
    if (ack != DebugPort::WAIT) break;
  }
  ++stats_.swd_failures;
  return false;
}

bool Adapter::mem_setup(uint32_t csw, uint32_t addr) {
  uint32_t zero = 0, c = csw, a = addr;
  return swd(false, false, DP_SELECT, zero) && swd(true, false, AP_CSW, c) && swd(true, false, AP_TAR, a);
}

bool Adapter::mem_write(uint32_t size, uint32_t addr, uint32_t lanes) {
  return mem_setup(CSW_BASE | size, addr) && swd(true, false, AP_DRW, lanes);
}

// The DRW read is posted: its data comes back through RDBUFF.
bool Adapter::mem_read(uint32_t size, uint32_t addr, uint32_t& lanes) {
  uint32_t stale = 0;
  lanes = 0;
  return mem_setup(CSW_BASE | size, addr) && swd(true, true, AP_DRW, stale) && swd(false, true, DP_RDBUFF, lanes);
}

void Adapter::block_write(uint32_t addr, const uint8_t* data, uint32_t n) {
  uint32_t done = 0;
  while (n - done >= 4) {
    const uint32_t a = addr + done;
    const uint32_t run = std::min((n - done) & ~3u, kTarRange - a % kTarRange);
    if (!mem_setup(CSW_BASE | CSW_INC_SINGLE | 2, a)) return;
    for (uint32_t i = 0; i < run; i += 4) {
      uint32_t w = le32(data + done + i);
      if (!swd(true, false, AP_DRW, w)) return;
    }
    done += run;
  }
  for (; done < n; ++done) {
    const uint32_t a = addr + done;
    if (!mem_write(0, a, uint32_t(data[done]) << (8 * (a % 4)))) return;
  }
}

void Adapter::block_read(uint32_t addr, uint32_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  bool ok = true;
  uint32_t done = 0;
  while (ok && n - done >= 4) {
    const uint32_t a = addr + done;
    const uint32_t words = std::min((n - done) & ~3u, kTarRange - a % kTarRange) / 4;
    ok = mem_setup(CSW_BASE | CSW_INC_SINGLE | 2, a);
    uint32_t w = 0;
    ok = ok && swd(true, true, AP_DRW, w);  // posted: starts the first read
    for (uint32_t i = 0; ok && i < words; ++i) {
      ok = (i + 1 < words) ? swd(true, true, AP_DRW, w) : swd(false, true, DP_RDBUFF, w);
      for (int b = 0; ok && b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
    }
    done += words * 4;
  }
  for (; ok && done < n; ++done) {
    uint32_t lanes;
    ok = mem_read(0, addr + done, lanes);
    if (ok) out.push_back(uint8_t(lanes >> (8 * ((addr + done) % 4))));
  }
  out.resize(n, 0);  // a failed read still answers its full length
  replies_.insert(replies_.end(), out.begin(), out.end());
}

// The running code's own area may not be rewritten.
bool Adapter::own_area(uint32_t addr, uint32_t n) const {
  const uint32_t lo = iap_mode_ ? kLoaderBase : 0, hi = iap_mode_ ? kFlashSize : kLoaderBase;
  return addr < hi && addr + n > lo;
}

void Adapter::save_flash() const {
  if (config_.flash_file.empty()) return;
  std::ofstream f(config_.flash_file, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(flash_.data()), std::streamsize(flash_.size()));
}

void Adapter::erase(uint32_t addr) {
  ++stats_.erases;
  stats_.erase_addrs.push_back(addr);
  const bool injected = config_.fail_erase_at != 0 && stats_.erases == uint64_t(config_.fail_erase_at);
  if (addr % kPage != 0 || addr >= kFlashSize || own_area(addr, kPage) || injected) {
    ++stats_.refused;
    put_word(1);
    return;
  }
  std::fill_n(flash_.begin() + addr, kPage, 0xFF);
  save_flash();
  put_word(0);
}

void Adapter::write(uint32_t addr, const uint8_t* data, uint32_t n) {
  ++stats_.writes;
  stats_.largest_write = std::max(stats_.largest_write, n);
  const bool injected = config_.fail_write_at != 0 && stats_.writes == uint64_t(config_.fail_write_at);
  bool ok = !injected && n <= kMaxWrite && addr <= kFlashSize && n <= kFlashSize - addr && !own_area(addr, n);
  for (uint32_t i = 0; ok && i < n; ++i) ok = flash_[addr + i] == 0xFF;  // only erased bytes take data
  if (!ok) {
    ++stats_.refused;
    put_word(2);
    return;
  }
  std::copy_n(data, n, flash_.begin() + addr);
  save_flash();
  put_word(0);
}

void Adapter::read_back(uint32_t addr, uint32_t n) {
  ++stats_.read_backs;
  const bool ok = n <= kMaxReadBack && addr <= kFlashSize && n <= kFlashSize - addr;
  if (!ok) {
    ++stats_.refused;
    replies_.insert(replies_.end(), std::min(n, kMaxReadBack), 0);
    put_word(3);
    return;
  }
  const size_t at = replies_.size();
  replies_.insert(replies_.end(), flash_.begin() + addr, flash_.begin() + addr + n);
  if (n > 0 && config_.corrupt_read_back_at != 0 && stats_.read_backs == uint64_t(config_.corrupt_read_back_at))
    replies_[at] ^= 0x01;
  put_word(0);
}

void Adapter::execute(const uint8_t* p) {
  // The loader knows only its own packets and the status query.
  if (iap_mode_ && !(p[0] == 0x8A || p[0] >= 0x90)) {
    ++stats_.protocol_errors;
    if (p[0] == 0x40) put_word(0);
    return;
  }
  switch (p[0]) {
    case 0x40: {
      uint32_t v = 0;
      if (!swd(p[1] & 1, true, (p[1] >> 2) & 3, v)) v = 0;
      put_word(v);
      break;
    }
    case 0x41: {
      uint32_t v = le32(p + 2);
      swd(p[1] & 1, false, (p[1] >> 2) & 3, v);
      break;
    }
    case 0x42:
      for (uint32_t i = 0; i < le16(p + 2) / 4; ++i) {
        uint32_t v = 0;
        if (!swd(p[1] & 1, true, (p[1] >> 2) & 3, v)) v = 0;
        put_word(v);
      }
      break;
    case 0x43:
      for (uint32_t i = 0; i < le16(p + 2) / 4; ++i) {
        uint32_t v = le32(p + 4 + 4 * i);
        swd(p[1] & 1, false, (p[1] >> 2) & 3, v);
      }
      break;
    case 0x44:
      mem_write((p[1] >> 2) & 3, le32(p + 2), le32(p + 6));
      break;
    case 0x45: {
      uint32_t v;
      if (!mem_read((p[1] >> 2) & 3, le32(p + 2), v)) v = 0;
      put_word(v);
      break;
    }
    case 0x48: block_write(le32(p + 2), p + 10, le32(p + 6)); break;
    case 0x4A: block_read(le32(p + 2), le32(p + 6)); break;
    case 0x80:
      if (p[1] == 0) dp_.swd_line_reset();
      else ++stats_.protocol_errors;  // the Rivet adapter has no JTAG port
      break;
    case 0x81: case 0x87: case 0x89: break;
    case 0x84: target_.set_reset_line(true); break;
    case 0x85: target_.set_reset_line(false); break;
    case 0x86: link_ = p[1] != 0; break;
    case 0x88: link_ = false; break;
    case 0x8A: put_word(status_word()); break;
    case 0x90:
      ++stats_.boots;
      iap_mode_ = le32(p + 1) == kLoaderBase;
      absent_opens_ = config_.reconnect_fails;
      booting_ = true;
      break;
    case 0x93: erase(le32(p + 1)); break;
    case 0x94: write(le32(p + 1), p + 9, le32(p + 5)); break;
    case 0x95: read_back(le32(p + 1), config_.read_back_count32 ? le32(p + 5) : p[5]); break;
  }
}

}  // namespace sim::rivet
