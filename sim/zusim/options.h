// Command line of the zusim daemon.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chip.h"
#include "mpsse_engine.h"
#include "sim/jtag_chain.h"
#include "rivet_adapter.h"

namespace zusim {

enum class FaultKind { NoReply, ShortReply, WaitStorm, StickyError, NeverHalt, Pull, Hang, DropOut };

struct FaultSpec {
  FaultKind kind;
  int64_t count;    // N of KIND:N (its default when not given)
  int64_t at = -1;  // T of KIND[:N]@T: a target fault armed after T bulk transfers (-1: from the start)
};

struct Options {
  std::string chip;                       // empty: the first chip of the table
  std::optional<sim::CoreKind> core;
  std::vector<sim::JtagChain::Tap> chain; // taps[0] nearest TDO
  uint32_t jtag_dp_idcode = 0;           // 0: the core's own
  std::string socket_path;
  std::string flash_file;
  std::optional<uint16_t> remote_bitbang_port;  // 0: pick a free port
  bool unaligned_trap = false;  // Cortex-M3: CCR.UNALIGN_TRP set out of reset
  uint64_t latency_us = 0;
  bool latency_sleep = false;
  std::string stats_path;
  std::string marlin_log_path;  // the Mar-Lin adapter's commands, one a line, written with the statistics
  std::vector<FaultSpec> faults;
  std::optional<uint16_t> usb_vid, usb_pid;
  std::optional<sim::ftdi::ResetPin> ftdi_reset;  // the FTDI chip's GPIO pin wired to nRST
  bool rivet = false;               // the USB device is a Rivet adapter, not a ZulinkEx
  sim::rivet::Config rivet_config;
  bool help = false;
};

// Parses argv[1..]. On failure returns false with a message in `error`.
// The socket defaults to $TARVEX_SIM when --socket is absent.
bool parse_options(int argc, const char* const* argv, Options& out, std::string& error);

// "dp" | "dp:IDCODE" | "IRLEN" | "IRLEN:IDCODE", comma-separated, listed from
// the TAP nearest TDO to the TAP nearest TDI. Exactly one item must be "dp";
// dp_idcode 0: "dp" without an IDCODE (the core's own). Every IDCODE given
// has bit 0 set.
bool parse_chain(std::string_view text, std::vector<sim::JtagChain::Tap>& taps,
                 uint32_t& dp_idcode, std::string& error);

bool parse_fault(std::string_view text, FaultSpec& out, std::string& error);

// "adbus|acbus:BIT:high|low": the GPIO pin, and the level that asserts reset.
bool parse_ftdi_reset(std::string_view text, sim::ftdi::ResetPin& out, std::string& error);

std::string usage();

}  // namespace zusim
