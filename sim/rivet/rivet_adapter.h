// The Rivet adapter's firmware as seen through its bulk pipes. It speaks the
// SWD packets of the ZulinkEx family with data bytes as they are (little-endian,
// not mirrored), its own memory and block packets that perform the MEM-AP
// accesses inside the adapter, and the loader packets that rewrite its own
// 32 KB flash:
//
//   40 A -> u32               SWD read of register A (bit 0 APnDP, bits 3:2 A[3:2])
//   41 A u32                  SWD write
//   42 A n16 -> n bytes       SWD reads of A, n/4 times
//   43 A n16 data             SWD writes of A, n/4 times
//   44 s<<2 addr32 u32        memory write, size s (0 byte, 1 halfword, 2 word),
//                             the value in the byte lanes of addr
//   45 s<<2 addr32 -> u32     memory read: the word of the lanes
//   48 00 addr32 n32 data     block write
//   4A 00 addr32 n32 -> n     block read
//   80 p  81 clock32  84  85  86 s  87 00  88  8A -> status
//   90 addr32                 boot at addr: the adapter leaves the bus
//   93 addr32 -> u32          erase the 1 KB page (0 = done)
//   94 addr32 n32 data -> u32 write n <= 1024 bytes into erased flash
//   95 addr32 n8 -> n, u32    read back n <= 64 bytes (n32 in the RDI form)
//
// The main firmware (ICE) boots at 0 and may not touch 0..0x53FF; the loader
// (IAP) boots at 0x5400 and may not touch its own area. Writes of more than
// 64 bytes stall. Configured as the Mar-Lin adapter, it runs the SWD packets
// with 0x89 pad bytes between them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/debug_port.h"
#include "sim/target.h"
#include "usb_firmware.h"

namespace sim::rivet {

struct Config {
  uint16_t ice_version = 0x0FFF;
  uint16_t iap_version = 0x0FFF;
  bool ice_may_update = true;  // status bit 22 in ICE mode
  bool iap_may_update = true;  // ... and in IAP mode
  uint8_t iap_family = 2;      // status bits 16-19 that the loader answers
  int reconnect_fails = 3;     // opens refused after a boot; -1: it never returns
  bool read_back_count32 = false;
  int fail_erase_at = 0;       // the k-th erase (1-based) answers a nonzero status; 0: never
  int fail_write_at = 0;       // the k-th write
  int corrupt_read_back_at = 0;  // the k-th read-back has its first byte flipped
  std::string flash_file;      // the adapter flash is saved here after each change
  // The Mar-Lin adapter instead: the same SWD packets, 0x89 pad bytes, a status
  // word with 0x00100000 (link on) and 0x00010000 set, no 64-byte limit.
  bool marlin = false;
};

struct Stats {
  uint64_t packets = 0, protocol_errors = 0, swd_failures = 0;
  uint64_t boots = 0, refused_opens = 0;
  uint64_t erases = 0, writes = 0, read_backs = 0, refused = 0;
  std::vector<uint32_t> erase_addrs;
  uint32_t largest_write = 0;  // data bytes of the largest 0x94 packet
};

class Adapter : public zulinkex::Firmware {
 public:
  static constexpr uint32_t kFlashSize = 0x8000;
  static constexpr uint32_t kLoaderBase = 0x5400;
  static constexpr size_t kMaxOut = 64;
  static constexpr int kWaitRetries = 64;

  Adapter(Target& target, DebugPort& dp, Config config);

  void feed(std::span<const uint8_t> bytes) override;
  size_t reply_available() const override { return replies_.size(); }
  size_t take_replies(uint8_t* out, size_t max) override;
  void truncate_replies(size_t keep) override {
    if (keep < replies_.size()) replies_.resize(keep);
  }
  void restart() override;
  bool present() override;
  size_t max_out() const override { return config_.marlin ? 0 : kMaxOut; }
  uint16_t version() const override { return iap_mode_ ? config_.iap_version : config_.ice_version; }

  uint32_t status_word() const;
  bool iap_mode() const { return iap_mode_; }
  bool link() const { return link_; }
  const std::vector<uint8_t>& flash() const { return flash_; }
  const Stats& stats() const { return stats_; }

 private:
  long packet_length(const uint8_t* p, size_t avail) const;
  void execute(const uint8_t* p);
  bool swd(bool ap, bool read, uint8_t a32, uint32_t& data);
  bool mem_setup(uint32_t csw, uint32_t addr);
  bool mem_write(uint32_t size, uint32_t addr, uint32_t lanes);
  bool mem_read(uint32_t size, uint32_t addr, uint32_t& lanes);
  void block_write(uint32_t addr, const uint8_t* data, uint32_t n);
  void block_read(uint32_t addr, uint32_t n);
  bool own_area(uint32_t addr, uint32_t n) const;
  void erase(uint32_t addr);
  void write(uint32_t addr, const uint8_t* data, uint32_t n);
  void read_back(uint32_t addr, uint32_t n);
  void put_word(uint32_t v);
  void save_flash() const;

  Target& target_;
  DebugPort& dp_;
  Config config_;
  std::vector<uint8_t> in_;
  std::deque<uint8_t> replies_;
  std::vector<uint8_t> flash_;
  bool iap_mode_ = false;
  bool link_ = false;
  bool booting_ = false;
  int absent_opens_ = 0;  // opens still refused; -1: for good
  Stats stats_;
};

}  // namespace sim::rivet
