#include "options.h"

#include <cstdlib>
#include <limits>

namespace zusim {

namespace {

// A whole unsigned number in decimal or 0x-hex.
bool parse_number(std::string_view text, uint64_t max, uint64_t& out) {
  if (text.empty()) return false;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (v > (max - uint64_t(d)) / uint64_t(base)) return false;
    v = v * uint64_t(base) + uint64_t(d);
  }
  out = v;
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

struct FaultName {
  const char* name;
  FaultKind kind;
  int64_t default_count;
};
constexpr FaultName kFaultNames[] = {
    {"no-reply", FaultKind::NoReply, 0},
    {"short-reply", FaultKind::ShortReply, 0},
    {"wait-storm", FaultKind::WaitStorm, 100},
    {"sticky-error", FaultKind::StickyError, 1},
    {"never-halt", FaultKind::NeverHalt, 1},
    {"pull", FaultKind::Pull, 0},
    {"hang", FaultKind::Hang, 0},
    {"drop-out", FaultKind::DropOut, 0},
};

}  // namespace

bool parse_chain(std::string_view text, std::vector<sim::JtagChain::Tap>& taps,
                 uint32_t& dp_idcode, std::string& error) {
  std::vector<sim::JtagChain::Tap> out;
  uint32_t idcode = 0;  // the core's own
  int dps = 0;
  for (std::string_view item : split(text, ',')) {
    auto fields = split(item, ':');
    uint64_t id = 0;
    if (fields.size() > 2 || (fields.size() == 2 && !parse_number(fields[1], 0xFFFFFFFF, id))) {
      error = "bad TAP \"" + std::string(item) + "\" in --jtag-chain";
      return false;
    }
    // IEEE 1149.1: an IDCODE ends in a one; a zero there is how a scan tells
    // a BYPASS register from an IDCODE one.
    if (fields.size() == 2 && !(id & 1u)) {
      error = "IDCODE of TAP \"" + std::string(item) + "\" must have bit 0 set";
      return false;
    }
    if (fields[0] == "dp") {
      ++dps;
      if (fields.size() == 2) idcode = uint32_t(id);
      out.push_back({4, idcode, true});
      continue;
    }
    uint64_t ir_len;
    if (!parse_number(fields[0], 32, ir_len) || ir_len < 2) {
      error = "bad IR length in TAP \"" + std::string(item) + "\" (2 to 32)";
      return false;
    }
    out.push_back({int(ir_len), uint32_t(id), false});
  }
  if (dps != 1) {
    error = "--jtag-chain needs exactly one \"dp\" TAP";
    return false;
  }
  taps = std::move(out);
  dp_idcode = idcode;
  return true;
}

bool parse_fault(std::string_view text, FaultSpec& out, std::string& error) {
  // "@T" arms a fault of the target only after T bulk transfers.
  int64_t at = -1;
  if (const size_t amp = text.find('@'); amp != std::string_view::npos) {
    uint64_t t;
    if (!parse_number(text.substr(amp + 1), std::numeric_limits<int32_t>::max(), t)) {
      error = "bad trigger in --fault " + std::string(text);
      return false;
    }
    at = int64_t(t);
    text = text.substr(0, amp);
  }
  auto fields = split(text, ':');
  for (const FaultName& f : kFaultNames) {
    if (fields[0] != f.name) continue;
    uint64_t n = uint64_t(f.default_count);
    if (fields.size() > 2 ||
        (fields.size() == 2 && !parse_number(fields[1], std::numeric_limits<int32_t>::max(), n))) {
      error = "bad count in --fault " + std::string(text);
      return false;
    }
    const bool target_fault =
        f.kind == FaultKind::WaitStorm || f.kind == FaultKind::StickyError || f.kind == FaultKind::NeverHalt;
    if (at >= 0 && !target_fault) {
      error = "--fault " + std::string(fields[0]) + " counts its own transfers: no @T";
      return false;
    }
    out = {f.kind, int64_t(n), at};
    return true;
  }
  error = "unknown fault \"" + std::string(fields[0]) + "\"";
  return false;
}

bool parse_ftdi_reset(std::string_view text, sim::ftdi::ResetPin& out, std::string& error) {
  auto fields = split(text, ':');
  uint64_t bit;
  if (fields.size() != 3 || (fields[0] != "adbus" && fields[0] != "acbus") || !parse_number(fields[1], 7, bit) ||
      (fields[2] != "high" && fields[2] != "low")) {
    error = "bad --ftdi-reset \"" + std::string(text) + "\" (adbus|acbus:BIT:high|low)";
    return false;
  }
  out = {fields[0] == "acbus", int(bit), fields[2] == "high"};
  return true;
}

// Comma-separated Rivet settings: ice=VER, iap=VER (hex), ice-locked, iap-locked
// (status bit 22 clear), reconnect=K|never, rdi, fail-erase=K, fail-write=K,
// corrupt-read-back=K, marlin, iap-family=N.
bool parse_rivet(std::string_view text, sim::rivet::Config& c, std::string& error) {
  for (std::string_view item : split(text, ',')) {
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view val = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    uint64_t n = 0;
    auto number = [&](uint64_t max) { return parse_number(val, max, n); };
    if (key == "ice" && number(0xFFFF)) c.ice_version = uint16_t(n);
    else if (key == "iap" && number(0xFFFF)) c.iap_version = uint16_t(n);
    else if (key == "ice-locked" && val.empty()) c.ice_may_update = false;
    else if (key == "iap-locked" && val.empty()) c.iap_may_update = false;
    else if (key == "rdi" && val.empty()) c.read_back_count32 = true;
    else if (key == "marlin" && val.empty()) c.marlin = true;
    else if (key == "iap-family" && number(15)) c.iap_family = uint8_t(n);
    else if (key == "reconnect" && val == "never") c.reconnect_fails = -1;
    else if (key == "reconnect" && number(1'000'000)) c.reconnect_fails = int(n);
    else if (key == "fail-erase" && number(1'000'000)) c.fail_erase_at = int(n);
    else if (key == "fail-write" && number(1'000'000)) c.fail_write_at = int(n);
    else if (key == "corrupt-read-back" && number(1'000'000)) c.corrupt_read_back_at = int(n);
    else return error = "bad --rivet item \"" + std::string(item) + "\"", false;
  }
  return true;
}

bool parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
  o = Options{};
  bool chain_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    auto need = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    uint64_t n;
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--chip") {
      if (!need()) return false;
      o.chip = value;
    } else if (arg == "--core") {
      if (!need()) return false;
      if (value == "m3") o.core = sim::CoreKind::M3;
      else if (value == "m0") o.core = sim::CoreKind::M0;
      else return error = "--core is m3 or m0", false;
    } else if (arg == "--jtag-chain") {
      if (!need() || !parse_chain(value, o.chain, o.jtag_dp_idcode, error)) return false;
      chain_given = true;
    } else if (arg == "--unaligned-trap") {
      o.unaligned_trap = true;
    } else if (arg == "--socket") {
      if (!need()) return false;
      o.socket_path = value;
    } else if (arg == "--flash-file") {
      if (!need()) return false;
      o.flash_file = value;
    } else if (arg == "--remote-bitbang") {
      if (!need()) return false;
      if (!parse_number(value, 65535, n)) return error = "bad --remote-bitbang port", false;
      o.remote_bitbang_port = uint16_t(n);
    } else if (arg == "--latency-us") {
      if (!need()) return false;
      if (!parse_number(value, 10'000'000, n)) return error = "bad --latency-us", false;
      o.latency_us = n;
    } else if (arg == "--latency-sleep") {
      o.latency_sleep = true;
    } else if (arg == "--stats") {
      if (!need()) return false;
      o.stats_path = value;
    } else if (arg == "--marlin-log") {
      if (!need()) return false;
      o.marlin_log_path = value;
    } else if (arg == "--fault") {
      FaultSpec f;
      if (!need() || !parse_fault(value, f, error)) return false;
      o.faults.push_back(f);
    } else if (arg == "--ftdi-reset") {
      sim::ftdi::ResetPin pin;
      if (!need() || !parse_ftdi_reset(value, pin, error)) return false;
      o.ftdi_reset = pin;
    } else if (arg == "--usb-id") {
      if (!need()) return false;
      auto ids = split(value, ':');
      uint64_t vid, pid;
      if (ids.size() != 2 || !parse_number(ids[0], 0xFFFF, vid) || !parse_number(ids[1], 0xFFFF, pid))
        return error = "bad --usb-id (VID:PID)", false;
      o.usb_vid = uint16_t(vid);
      o.usb_pid = uint16_t(pid);
    } else if (arg == "--adapter") {
      if (!need()) return false;
      if (value == "rivet") o.rivet = true;
      else if (value == "zulinkex") o.rivet = false;
      else return error = "--adapter is zulinkex or rivet", false;
    } else if (arg == "--rivet") {
      if (!need() || !parse_rivet(value, o.rivet_config, error)) return false;
      o.rivet = true;
    } else if (arg == "--rivet-flash") {
      if (!need()) return false;
      o.rivet_config.flash_file = value;
      o.rivet = true;
    } else {
      error = "unknown option " + std::string(arg);
      return false;
    }
  }
  if (o.help) return true;
  if (!chain_given) o.chain = {{4, o.jtag_dp_idcode, true}};
  if (o.socket_path.empty()) {
    if (const char* env = std::getenv("TARVEX_SIM")) o.socket_path = env;
  }
  if (o.socket_path.empty()) {
    error = "no socket: give --socket PATH or set TARVEX_SIM";
    return false;
  }
  return true;
}

std::string usage() {
  return R"(Usage: zusim [OPTIONS]
Simulated debug adapter and Cortex-M target, served on a Unix socket.
Prints "ready" on standard output once it accepts connections; ends on SIGTERM
or SIGINT, writing the statistics file (flash is written through as it changes).

  --chip NAME           chip model, in any letter case (default: LM3S1435):
                          LM3S1435, LM3S6422, LM3S6432
                                        Cortex-M3, 96 KB flash with the LM3S
                                        flash controller; any other LM3S name
                                        answers as an LM3S6432
                          VC7128, RB3064
                                        the partner's Cortex-M0 chips, 128 KB
                                        and 64 KB flash with the ISP flash
                                        controller; other VC7 and RB3 names
                                        answer as these. With them the Mar-Lin
                                        adapter is attached (below)
                          CORTEX-M      no flash controller: the flash is what
                                        the flash file holds (--core m3|m0)
  --core m3|m0          core, where the chip leaves it open
  --jtag-chain CHAIN    the JTAG scan chain, listed from the TAP nearest TDO to
                        the TAP nearest TDI, comma-separated items:
                          dp            the JTAG-DP (IR 4 bits), IDCODE the core's
                                        own: M3 0x3BA00477, M0 0x0BA01477
                          dp:IDCODE     the JTAG-DP with another IDCODE
                          IRLEN         a TAP with no IDCODE register (BYPASS)
                          IRLEN:IDCODE  a TAP with an IDCODE register
                        (an IDCODE has bit 0 set)
                        e.g. "5:0x06413041,dp,8" (default: "dp")
  --unaligned-trap      Cortex-M3: CCR.UNALIGN_TRP is set out of reset, so every
                        unaligned access faults as on the Cortex-M0
  --socket PATH         Unix socket to serve (default: $TARVEX_SIM)
  --flash-file PATH     flash contents: loaded at start, written as it changes
  --remote-bitbang PORT serve the JTAG chain on 127.0.0.1:PORT with the
                        remote_bitbang protocol; 0 picks a free port and prints
                        "remote_bitbang port N" before "ready"
  --latency-us N        modelled link latency per USB transfer: added to the
                        modelled time and the statistics, no real wait
  --latency-sleep       really wait the --latency-us time on each transfer
  --stats PATH          write the statistics as JSON here at exit (the STATS
                        request returns the same text at any time)
  --marlin-log PATH     write the Mar-Lin adapter's command reports here, one a
                        line ("INDEX CODE ERROR", hex code, in the order
                        received; INDEX is what no-reply:N counts), whenever
                        the statistics are written
  --adapter KIND        the USB device: zulinkex (default) or rivet
  --rivet LIST          Rivet adapter: ice=VER,iap=VER (hex), ice-locked, iap-locked,
                        reconnect=K|never, rdi, fail-erase=K, fail-write=K,
                        corrupt-read-back=K, iap-family=N (the loader's status
                        bits 16-19), marlin (the Mar-Lin adapter's
                        packets instead) (implies --adapter rivet)
  --rivet-flash FILE    save the Rivet adapter's own flash to FILE after each change
  --usb-id VID:PID      answer OPEN only for this vendor and product ID
                        (default: the adapter answers any ID, index 0)
  --ftdi-reset BUS:BIT:LEVEL
                        the FTDI MPSSE adapter's GPIO pin wired to the
                        target's reset line: BUS adbus (low byte) or acbus
                        (high byte), BIT 0-7, LEVEL high or low: the level that,
                        driven as an output, holds the target in reset
                        (default: no pin wired)
  --fault KIND[:N]      inject a fault (repeatable):
                          no-reply[:N]     the replies of one bulk OUT after N
                                           bulk transfers are lost (default 0)
                          short-reply[:N]  one bulk IN after N bulk transfers
                                           delivers one byte fewer (default 0)
                          pull[:N]         the adapter is pulled after N bulk
                                           transfers (default 0)
                          hang[:N]         the adapter hangs after N bulk transfers:
                                           it takes bulk OUT data but runs none of
                                           it, and no reply ever comes (default 0)
                          drop-out[:N]     the first bulk OUT after N bulk transfers
                                           times out; the adapter never sees its
                                           bytes (default 0)
                          wait-storm[:N]   the next N AP accesses answer WAIT
                                           (default 100; the adapter retries 64)
                          sticky-error     the next AP access fails (STICKYERR)
                          never-halt       the core never halts
                        wait-storm, sticky-error and never-halt take "@T" to
                        strike only after T bulk transfers (with the Mar-Lin
                        adapter: T reports either way; with the FTDI adapter:
                        T requests, below), e.g. sticky-error@500
                        For the Mar-Lin adapter (HID) the counts are reports,
                        not USB transfers: no-reply:N loses the reply to the
                        command report numbered N (from 0; a flash write's data
                        report counts; --marlin-log shows the numbers); pull:N
                        and hang:N strike after N reports either way (a read
                        that finds no reply waiting counts too); hang: it takes
                        reports but runs none and answers none. short-reply
                        and drop-out do not reach it. It reaches the chip
                        through its SW-DP, as the ZulinkEx adapter does: it
                        retries a WAIT 64 times, clears the sticky flags after
                        a FAULT, and fails the command that met either with
                        the reply's error flag (no command of the set reaches
                        the debug port itself to ask more).
                        For the FTDI MPSSE adapter the counts (N and "@T")
                        are its write and read requests (control requests do
                        not count): no-reply:N loses the read data that the
                        write after N requests produces; short-reply:N: the
                        first read after N requests that finds data delivers
                        one byte fewer; drop-out:N: that write times out
                        unseen; hang:N: it takes writes but runs none and no
                        data comes; pull:N: it is gone
  --help                this text

Statistics: bulk and control transfers, bytes each way, round trips (bulk IN
transfers that answer bulk OUT traffic), packets, protocol errors, SWD
transfers, WAITs and failures, JTAG clocks, debug-port transactions,
instructions executed, flash operations, modelled flash busy time, modelled
time the core idled in a wait loop on the busy flash controller (such a loop
is not executed; the core resumes it once the operation is done), faults
the core took (core_faults), modelled link time. The FTDI MPSSE adapter
(device index 0 of the FTDI kind, its channel A driving the same JTAG chain):
write and read requests, bytes each way, MPSSE commands, TCK cycles, bad
commands, send-immediates and reads that waited for the latency timer. The
Mar-Lin adapter: reports each way, commands, errors, stale replies dropped,
its SWD transfers, WAITs, FAULTs (and writes that left a sticky error) and
accesses it gave up, flash mode, pulled.

Adapters: the USB device of --adapter (index 0); the FTDI MPSSE adapter (index 0
of the FTDI kind, its channel A driving the JTAG chain); and, when the chip is
one of the partner's (VC7128, RB3064), the Mar-Lin adapter: a USB HID device
(index 0, any vendor and product ID) that runs the debug protocol itself in
65-byte reports and drives the chip's ISP flash controller.
)";
}

}  // namespace zusim
