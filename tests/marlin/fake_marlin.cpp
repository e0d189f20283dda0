#include "fake_marlin.h"

#include <algorithm>
#include <cstring>

namespace {

FakeMarlin* g_fake = nullptr;

uint32_t le32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(std::vector<uint8_t>& v, uint32_t w) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

class FakeDevice final : public platform::hid::Device {
 public:
  bool write(const uint8_t* report, size_t length, size_t* sent, uint32_t) override {
    if (sent != nullptr) *sent = 0;
    if (g_fake == nullptr || !g_fake->Write(report, length)) return false;
    if (sent != nullptr) *sent = length;
    return true;
  }
  bool read(uint8_t* report, size_t length, size_t* got, uint32_t) override {
    return g_fake != nullptr && g_fake->Read(report, length, got);
  }
};

std::unique_ptr<platform::hid::Device> open_fake(uint16_t vid, uint16_t pid) {
  if (g_fake == nullptr || !g_fake->present || vid != 0x7A58 || pid != 0x0001) return nullptr;
  return std::make_unique<FakeDevice>();
}

}  // namespace

FakeMarlin::FakeMarlin() : aprom_(kFlashSize, 0xFF), ldrom_(kLdromSize, 0xFF) {
  regs[15] = kResetPC;
}

void FakeMarlin::Install(FakeMarlin* fake) {
  g_fake = fake;
  platform::hid::set_opener(open_fake);
}

void FakeMarlin::Uninstall() {
  g_fake = nullptr;
  platform::hid::set_opener(nullptr);
}

uint8_t* FakeMarlin::Flash(uint32_t ispAddr) {
  if (ispAddr < kFlashSize) return &aprom_[ispAddr];
  if (ispAddr >= kLdromBase && ispAddr < kLdromBase + kLdromSize) return &ldrom_[ispAddr - kLdromBase];
  return nullptr;
}

uint8_t FakeMarlin::ReadByte(uint32_t addr) const {
  if (addr < kFlashSize) return aprom_[addr];
  auto it = ram_.find(addr & ~3u);
  const uint32_t w = it == ram_.end() ? 0 : it->second;
  return static_cast<uint8_t>(w >> (8 * (addr & 3)));
}

uint32_t FakeMarlin::Word(uint32_t addr) const {
  addr &= ~3u;
  if (addr == 0xE0002000) return numComparators << 4;
  if (addr == 0xE000EDF0) return halted ? 1u << 17 : 0;
  return ReadByte(addr) | uint32_t(ReadByte(addr + 1)) << 8 | uint32_t(ReadByte(addr + 2)) << 16 |
         uint32_t(ReadByte(addr + 3)) << 24;
}

void FakeMarlin::SetWord(uint32_t addr, uint32_t value) {
  addr &= ~3u;
  if (addr < kFlashSize) {
    for (int i = 0; i < 4; ++i) aprom_[addr + i] = static_cast<uint8_t>(value >> (8 * i));
    return;
  }
  ram_[addr] = value;
}

uint16_t FakeMarlin::Half(uint32_t addr) const {
  const uint32_t w = Word(addr);
  return static_cast<uint16_t>((addr & 2) != 0 ? w >> 16 : w);
}

void FakeMarlin::SetHalf(uint32_t addr, uint16_t value) {
  const uint32_t w = Word(addr);
  SetWord(addr, (addr & 2) != 0 ? (w & 0xFFFF) | uint32_t(value) << 16 : (w & 0xFFFF0000) | value);
}

// A bus write with keep-mask; flash and read-only words ignore plain writes.
uint32_t FakeMarlin::AccessWord(uint32_t addr, uint32_t value, uint32_t keep, uint32_t* before) {
  const uint32_t old = Word(addr);
  if (before != nullptr) *before = old;
  const uint32_t next = (old & keep) | (value & ~keep);
  const bool comparator = addr >= 0xE0002008 && addr < 0xE0002008 + 4 * numComparators;
  if ((addr & ~3u) < kFlashSize || addr == 0xE0002000 || addr == 0xE000EDF0) return old;
  if (comparator && static_cast<int>((addr - 0xE0002008) / 4) == comparatorStuck) return old;
  uint32_t stored = comparator ? next & ~0x20000002u : next;
  if (addr == 0x5000C000 && ispenStuck) stored &= ~1u;
  if (addr == 0x5000C010 && (stored & 1) != 0) {
    const uint32_t cmd = Word(0x5000C00C);
    const uint32_t isp = Word(0x5000C004);
    if (cmd == 0x0C) SetWord(0x5000C008, flashId);
    if (cmd == 0x00) SetWord(0x5000C008, isp >= 0x300000 ? configWords[(isp - 0x300000) / 4 % 2] : Word(isp));
    if (ispFail) SetWord(0x5000C000, Word(0x5000C000) | 0x40);
    if (!ispBusy) stored &= ~1u;
  }
  SetWord(addr, stored);
  return Word(addr);
}

std::vector<FakeCommand> FakeMarlin::Sent(uint32_t code) const {
  std::vector<FakeCommand> out;
  for (const auto& c : log) {
    if (c.code == code) out.push_back(c);
  }
  return out;
}

bool FakeMarlin::Write(const uint8_t* report, size_t length) {
  if (clock != nullptr) clock->advance_us(1000);
  if (failWrites || length != 65 || report[0] != 0) return false;
  const uint8_t seq = report[1] & 0x7F;
  const uint8_t n = std::min<uint8_t>(report[2], 62);
  std::vector<uint8_t> record(report + 3, report + 3 + n);
  lastSeq_ = seq;
  if (pendingFlashData_) {
    pendingFlashData_ = false;
    log.push_back({seq, 0xA0DA7A, {pendingAddr_, pendingLen_}, record});
    bool bad = ++flashData_ == failFlashDataAt;
    for (uint32_t i = 0; !bad && i < pendingLen_ && i < record.size(); ++i) {
      if (Flash(pendingAddr_ + i) == nullptr) bad = true;
    }
    for (uint32_t i = 0; !bad && i < pendingLen_ && i < record.size(); ++i) *Flash(pendingAddr_ + i) &= record[i];
    if (bad) errorNext = 9;
    ReplyWords(seq, {0xA0, 0, 0, 0});
    return true;
  }
  Handle(record, seq);
  return true;
}

bool FakeMarlin::Read(uint8_t* report, size_t length, size_t* got) {
  if (got != nullptr) *got = 0;
  if (failReads || replies_.empty()) return false;
  std::vector<uint8_t> r = replies_.front();
  replies_.pop_front();
  const size_t n = std::min(length, r.size());
  std::memcpy(report, r.data(), n);
  if (got != nullptr) *got = n;
  return true;
}

void FakeMarlin::Reply(uint8_t seq, const std::vector<uint8_t>& payload, bool error) {
  if (staleBeforeNext) {
    staleBeforeNext = false;
    std::vector<uint8_t> stale(65, 0xEE);
    stale[0] = 0;
    stale[1] = static_cast<uint8_t>((seq - 1) & 0x7F);
    stale[2] = 16;
    replies_.push_back(stale);
  }
  std::vector<uint8_t> r(65, 0);
  r[1] = static_cast<uint8_t>(seq | (error ? 0x80 : 0));
  const size_t n = std::min<size_t>(payload.size(), 62);
  r[2] = static_cast<uint8_t>(n);
  std::copy(payload.begin(), payload.begin() + n, r.begin() + 3);
  replyLengths.push_back(static_cast<uint8_t>(n));
  replies_.push_back(r);
}

void FakeMarlin::ReplyWords(uint8_t seq, std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> p;
  for (uint32_t w : words) put32(p, w);
  const bool err = errorNext != 0;
  if (err) {
    lastError_ = errorNext;
    errorNext = 0;
  }
  Reply(seq, p, err);
}

void FakeMarlin::Handle(const std::vector<uint8_t>& rec, uint8_t seq) {
  if (rec.size() < 4) return;
  const uint32_t code = le32(rec.data());
  FakeCommand cmd{seq, code, {}, rec};
  for (size_t i = 4; i + 4 <= rec.size(); i += 4) cmd.words.push_back(le32(&rec[i]));
  log.push_back(cmd);
  const auto& w = cmd.words;
  auto raw = [&](std::vector<uint8_t> data) {
    if (shortReplies && !data.empty()) data.pop_back();
    const bool err = errorNext != 0;
    if (err) {
      lastError_ = errorNext;
      errorNext = 0;
    }
    Reply(seq, data, err);
  };
  switch (code) {
    case 0xFC:
      if (failErrorQuery) return;
      {
        std::vector<uint8_t> p;
        put32(p, lastError_);
        Reply(seq, p);
      }
      return;
    case 0xFFFFFFFF: ReplyWords(seq, {0x20260101, 0x0105, 0, 0}); return;
    case 0xA2: ReplyWords(seq, {0xA2, 0x00020001, 0x00010003, 0}); return;
    case 0xF0: ReplyWords(seq, {checkConnectByte, 0, 0, 0}); return;
    case 0xA5:
      flashModes.push_back(w[0]);
      ReplyWords(seq, {0xA5, 0, 0, 0});
      return;
    case 0xA4:
      std::fill(aprom_.begin(), aprom_.end(), 0xFF);
      ReplyWords(seq, {0xA4, 0, 0, 0});
      return;
    case 0xAF:
      for (uint32_t i = 0; i < w[1]; ++i) {
        if (uint8_t* f = Flash(w[0] + i)) *f = 0xFF;
      }
      ReplyWords(seq, {0xAF, 0, 0, 0});
      return;
    case 0xA0:
      pendingFlashData_ = true;
      pendingAddr_ = w[0];
      pendingLen_ = w[1];
      return;
    case 0xA1: {
      std::vector<uint8_t> data;
      for (uint32_t i = 0; i < w[1]; ++i) {
        const uint8_t* f = Flash(w[0] + i);
        data.push_back(f != nullptr ? *f : 0);
      }
      raw(data);
      return;
    }
    case 0xB7: {
      std::vector<uint8_t> data;
      for (uint32_t i = 0; i < w[1]; ++i) data.push_back(static_cast<uint8_t>(Word(w[0] + i) >> (8 * ((w[0] + i) & 3))));
      raw(data);
      return;
    }
    case 0xBC:
      for (uint32_t i = 0; i < w[1]; ++i) {
        const uint32_t a = w[0] + i;
        const uint32_t shift = 8 * (a & 3);
        AccessWord(a & ~3u, uint32_t(rec[12 + i]) << shift, ~(0xFFu << shift), nullptr);
      }
      ReplyWords(seq, {0xBC, 0, 0, 0});
      return;
    case 0xB0: {
      std::vector<uint8_t> data;
      for (uint32_t i = 0; i < w[1]; ++i) put32(data, w[0] + i < 21 ? regs[w[0] + i] : 0);
      raw(data);
      return;
    }
    case 0xB6:
      for (uint32_t i = 0; i < w[1]; ++i) {
        if (w[0] + i < 21) regs[w[0] + i] = w[2 + i];
      }
      ReplyWords(seq, {0xB6, 0, 0, 0});
      return;
    case 0xB8:
    case 0xB9:
    case 0xFB:
    case 0xFE: {
      const uint8_t n = rec[4];
      std::vector<uint8_t> p;
      for (uint8_t i = 0; i < n && 8u + 12u * i + 12 <= rec.size(); ++i) {
        const uint32_t addr = le32(&rec[8 + 12 * i]);
        const uint32_t value = le32(&rec[12 + 12 * i]);
        const uint32_t keep = le32(&rec[16 + 12 * i]);
        uint32_t before = 0;
        uint32_t after = 0;
        if (code == 0xB8) {
          before = addr < 21 ? regs[addr] : 0;
          after = (before & keep) | (value & ~keep);
          if (addr < 21) regs[addr] = after;
        } else {
          after = AccessWord(addr, value, keep, &before);
        }
        put32(p, after);
        put32(p, before);
      }
      const bool err = errorNext != 0;
      if (err) {
        lastError_ = errorNext;
        errorNext = 0;
      }
      Reply(seq, p, err);
      return;
    }
    case 0xD1:
      regs[15] += 2;
      halted = true;
      ReplyWords(seq, {0xD1, 0, 0, 0});
      return;
    case 0xD2:
      halted = true;
      ReplyWords(seq, {0xD2, regs[15], 0, 0});
      return;
    case 0xD3:
      halted = false;
      if (onRun) onRun(*this);
      ReplyWords(seq, {0xD3, 0, 0, 0});
      return;
    case 0xD8:
      if (halted) {
        ReplyWords(seq, {0xD8, regs[15], 0, 0});
      } else {
        ReplyWords(seq, {0, 0, 1, 0});
      }
      return;
    case 0xE2:
      if (onReset) {
        onReset(*this, w[0], w[1]);
      } else {
        halted = !(w[0] == 1 && w[1] == 3);
        regs[15] = kResetPC;
      }
      ReplyWords(seq, {0xE2, 0, 0, 0});
      return;
    default: errorNext = 13; ReplyWords(seq, {0, 0, 0, 0}); return;
  }
}
