// The simulated Mar-Lin adapter: a USB HID device that runs the debug protocol
// itself. The host writes 65-byte command reports and reads 65-byte replies:
//   byte 0 report ID 0, byte 1 bits 6-0 sequence number (bit 7 in a reply: the
//   adapter's error flag), byte 2 payload length 0..62, bytes 3.. payload.
// A command record begins with a little-endian u32 code; every command gets one
// reply with the command's sequence number, except the header of Write_Flash,
// whose data follows in the next report and which is answered after it. A
// reply with the error flag set leaves the adapter's error code for Get_Error
// (0xFC). The adapter performs the commands on a simulated Target as an SWD
// adapter does: through the chip's SW-DP and its MEM-AP (SELECT, CSW, TAR, DRW,
// the posted read through RDBUFF). It retries an access the debug port answers
// WAIT up to kWaitRetries times; an access still answered WAIT, or answered
// FAULT (it then clears the sticky flags), or a write that left a sticky error
// fails its command, which the reply flags with the error code of what the
// command was doing. No command of the set reaches the debug port itself, so
// the host learns of a WAIT storm or a bus fault only as such a failed
// command. The adapter drives the chip's ISP flash controller for its flash
// commands (the chip's flash clock is the host's to switch on). The link
// set-up switches the core's breakpoint unit on.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "sim/debug_port.h"
#include "sim/target.h"

namespace sim::marlin {

inline constexpr size_t kReportSize = 65;
inline constexpr size_t kMaxPayload = 62;

// Adapter error codes, as Get_Error answers them.
enum Error : uint32_t {
  OK = 0,
  ERROR_OPEN_USB = 1,
  ERROR_READ_USB = 2,
  ERROR_WRITE_USB = 3,
  ERROR_GET_REG = 4,
  ERROR_SET_REG = 5,
  ERROR_WAIT_CORE_REG = 6,
  ERROR_WAIT_HALT = 7,
  ERROR_WAIT_RESET = 8,
  ERROR_FLASH_WRITE = 9,
  ERROR_FLASH_READ = 10,
  ERROR_FLASH_ERASE_PAGE = 11,
  ERROR_FLASH_ERASE_CHIP = 12,
  ERROR_NO_FUNC = 13,
  ERROR_INVALID_FLASH = 14,
};

// Command codes.
enum Command : uint32_t {
  Write_Flash = 0xA0,
  Read_Flash = 0xA1,
  Setup = 0xA2,
  Device_ID = 0xA3,
  Erase_FlashChip = 0xA4,
  SetFlashMode = 0xA5,
  Erase_Flash = 0xAF,
  Read_REG_ALL = 0xB0,
  Write_REG_ALL = 0xB6,
  Read_Block = 0xB7,
  Access_REG = 0xB8,
  Access_MEM = 0xB9,
  Write_Block = 0xBC,
  Set_BreakPoint = 0xC0,
  Clr_BreakPoint = 0xC1,
  MCU_Step_Run = 0xD1,
  MCU_Stop_Run = 0xD2,
  MCU_Free_Run = 0xD3,
  Get_MCU_State = 0xD8,
  MCU_RESET = 0xE2,
  Check_Connect = 0xF0,
  Access_MEM_FB = 0xFB,
  Get_Error = 0xFC,
  Access_FE = 0xFE,
  Get_Version = 0xFFFFFFFF,
};

// Flash modes (SetFlashMode): the page commands Erase_Flash and Write_Flash
// work only in the rewrite mode; the adapter starts in the normal mode. The
// chip erase works in either.
inline constexpr uint32_t kFlashModeRewrite = 0, kFlashModeNormal = 3;

// What the adapter reports about itself.
inline constexpr uint32_t kFirmwareVersion = 0x00000203;
inline constexpr uint32_t kVersionWord = 0x4D4C0001;
inline constexpr uint16_t kProFirst = 3, kProSecond = 2;

// One command the adapter performed, for tests and statistics.
struct LoggedCommand {
  uint8_t seq;
  uint32_t code;
  std::vector<uint8_t> payload;
  uint32_t error;  // 0, or the error code the reply flagged
};

struct AdapterStats {
  uint64_t reports_in = 0, reports_out = 0;
  uint64_t commands = 0, errors = 0;
  uint64_t stale_replies_dropped = 0;  // replies never read, pushed out of the queue
  uint64_t swd_transfers = 0;          // SWD transactions the adapter made, retries included
  uint64_t swd_waits = 0;              // of them answered WAIT
  uint64_t swd_faults = 0;             // of them answered FAULT, and writes that left a sticky error
  uint64_t swd_failures = 0;           // accesses given up (WAIT beyond the retries, FAULT, no answer)
};

struct AdapterFaults {
  int64_t no_reply_after = -1;  // the command report with this 0-based number gets no reply (once)
  int64_t pull_after = -1;      // after this many reports in either direction the adapter is gone
  int64_t hang_after = -1;      // after this many reports in either direction the adapter takes
                                // command reports but runs none of them, and no reply ever comes
};

class Adapter {
 public:
  // `dp` is the chip's SW-DP, on `target`.
  Adapter(Target& target, DebugPort& dp) : target_(target), dp_(dp) {}

  enum class Result { Ok, Timeout, Gone, Malformed };

  Result open();
  void close();
  bool is_open() const { return open_; }
  // One report from the host (report ID first, up to 65 bytes).
  Result write_report(std::span<const uint8_t> report);
  // The oldest reply not yet read; Timeout when none is waiting.
  Result read_report(std::vector<uint8_t>& report);

  // Replies waiting at most this many; older ones are dropped.
  static constexpr size_t kReplyQueueLimit = 64;
  // Modelled time of one ISP controller poll made by the adapter, and the
  // polls it makes before a flash command counts as failed.
  static constexpr uint64_t kIspPollUs = 10;
  static constexpr uint32_t kIspPollLimit = 100'000;
  // WAIT answers retried on one access before it fails.
  static constexpr int kWaitRetries = 64;

  const std::vector<LoggedCommand>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  const AdapterStats& stats() const { return stats_; }
  AdapterFaults& faults() { return faults_; }
  bool pulled() const { return pulled_; }
  // Reports either way (what pull:N and hang:N count).
  uint64_t transfers() const { return transfers_; }
  uint32_t flash_mode() const { return flash_mode_; }
  uint32_t last_error() const { return error_; }

 private:
  using Bytes = std::vector<uint8_t>;

  // Performs one command; returns the reply payload. A failure sets `error`.
  Bytes execute(uint32_t code, std::span<const uint8_t> rec, uint32_t& error);
  void queue_reply(uint8_t seq, bool error_flag, const Bytes& payload);
  bool count_transfer();
  // The hang fault has struck: reports are taken, nothing runs, nothing answers.
  bool hung() const;

  // Commands.
  Bytes reg_access(uint32_t code, std::span<const uint8_t> rec, uint32_t& error);
  Bytes read_regs(std::span<const uint8_t> rec, uint32_t& error);
  Bytes write_regs(std::span<const uint8_t> rec, uint32_t& error);
  Bytes read_block(std::span<const uint8_t> rec, uint32_t& error);
  Bytes write_block(std::span<const uint8_t> rec, uint32_t& error);
  Bytes write_flash(uint32_t addr, std::span<const uint8_t> data, uint32_t& error);
  Bytes erase_flash(std::span<const uint8_t> rec, uint32_t& error);
  Bytes erase_chip(uint32_t& error);
  Bytes reset(std::span<const uint8_t> rec, uint32_t& error);
  Bytes breakpoint(uint32_t code, std::span<const uint8_t> rec, uint32_t& error);

  void connect_target();

  // The wire: one SWD transaction with its WAIT retries; the link brought up
  // (line reset, IDCODE, debug power-up) when it is not.
  bool swd(bool ap, bool read, uint8_t a32, uint32_t data_out, uint32_t& data_in);
  bool link_up();
  bool ap_select(uint32_t csw);
  bool sticky_clear();  // false when a sticky error was set (then cleared)

  // Target access.
  bool mem_read(uint32_t addr, uint32_t size, uint32_t& value);
  bool mem_write(uint32_t addr, uint32_t size, uint32_t value);
  bool core_reg_read(uint32_t reg, uint32_t& value);
  bool core_reg_write(uint32_t reg, uint32_t value);
  bool is_halted(bool& halted);  // DHCSR.S_HALT, read over the wire
  bool wait_halted();
  bool halt();
  bool step();
  bool run();
  bool pc(uint32_t& value);
  // The chip's ISP controller, driven word by word: a session opens the
  // protected registers and ISP, and puts both back as they were when it ends.
  bool isp_begin();
  bool isp_idle();
  bool isp_end();
  bool isp_command(uint32_t cmd, uint32_t addr, uint32_t data);

  Target& target_;
  DebugPort& dp_;
  bool link_ = false;                    // the SW-DP answered and is powered up
  std::optional<uint32_t> csw_;          // CSW written last, while SELECT is 0
  bool open_ = false;
  bool pulled_ = false;
  uint64_t transfers_ = 0;
  uint64_t command_reports_ = 0;
  std::deque<Bytes> replies_;
  std::vector<LoggedCommand> log_;
  AdapterStats stats_;
  AdapterFaults faults_;
  uint32_t error_ = OK;
  uint32_t flash_mode_ = kFlashModeNormal;
  struct PendingWrite {
    uint32_t addr, length;
  };
  std::optional<PendingWrite> pending_write_;
  // ISP session state to restore.
  bool isp_was_unlocked_ = false;
  uint32_t isp_saved_ctl_ = 0;
};

}  // namespace sim::marlin
