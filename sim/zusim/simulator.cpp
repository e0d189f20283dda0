#include "simulator.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace zusim {

namespace {

sim::TargetConfig target_config(const Options& o) {
  sim::TargetConfig c;
  c.chip = o.chip;
  if (c.chip.empty() && !sim::chips().empty()) c.chip = sim::chips().front().name;
  c.core = o.core;
  c.flash_file = o.flash_file;
  c.unalign_trap = o.unaligned_trap;
  return c;
}

const char* port_name(sim::zulinkex::Port p) {
  switch (p) {
    case sim::zulinkex::PORT_SWD: return "swd";
    case sim::zulinkex::PORT_JTAG: return "jtag";
    default: return "none";
  }
}

}  // namespace

Simulator::Simulator(const Options& options)
    : options_(options),
      target_(target_config(options)),
      swd_dp_(target_, sim::sw_dp_idcode(target_.core())),
      jtag_dp_(target_, options.jtag_dp_idcode ? options.jtag_dp_idcode : sim::jtag_dp_idcode(target_.core())),
      chain_(&jtag_dp_, options.chain),
      engine_(target_, swd_dp_, chain_),
      rivet_(target_, swd_dp_, options.rivet_config),
      usb_(options.rivet ? static_cast<sim::zulinkex::Firmware&>(rivet_) : engine_),
      bitbang_(chain_, target_),
      ftdi_(chain_, target_, options.ftdi_reset),
      ftdi_usb_(ftdi_),
      marlin_(target_, swd_dp_) {
  for (const FaultSpec& f : options.faults) {
    if (f.at > 0) {
      armed_later_.push_back(f);
      continue;
    }
    arm(f);
  }
}

void Simulator::arm(const FaultSpec& f) {
  switch (f.kind) {
    case FaultKind::NoReply:
      usb_.faults().no_reply_after = f.count;
      ftdi_usb_.faults().no_reply_after = f.count;
      marlin_.faults().no_reply_after = f.count;
      break;
    case FaultKind::ShortReply:
      usb_.faults().short_reply_after = f.count;
      ftdi_usb_.faults().short_reply_after = f.count;
      break;
    case FaultKind::Pull:
      usb_.faults().pull_after = f.count;
      ftdi_usb_.faults().pull_after = f.count;
      marlin_.faults().pull_after = f.count;
      break;
    case FaultKind::Hang:
      usb_.faults().hang_after = f.count;
      ftdi_usb_.faults().hang_after = f.count;
      marlin_.faults().hang_after = f.count;
      break;
    case FaultKind::DropOut:
      usb_.faults().drop_out_after = f.count;
      ftdi_usb_.faults().drop_out_after = f.count;
      break;
    case FaultKind::WaitStorm: target_.faults().wait_storm = int(f.count); break;
    case FaultKind::StickyError: target_.faults().sticky_error = true; break;
    case FaultKind::NeverHalt: target_.faults().never_halt = true; break;
  }
}

// Target faults with "@T" strike once T transfers have passed: bulk and
// control transfers, the Mar-Lin adapter's reports, or the FTDI chip's write
// and read requests (one adapter serves a run).
void Simulator::arm_due() {
  const uint64_t passed = usb_.transfers() + marlin_.transfers() + ftdi_usb_.requests();
  for (auto it = armed_later_.begin(); it != armed_later_.end();) {
    if (passed >= uint64_t(it->at)) {
      arm(*it);
      it = armed_later_.erase(it);
    } else {
      ++it;
    }
  }
}

void Simulator::usb_transfer(bool bulk_out, bool bulk_in) {
  arm_due();
  if (bulk_out) out_since_in_ = true;
  if (bulk_in && out_since_in_) {
    ++link_.round_trips;
    out_since_in_ = false;
  }
  link_.modelled_link_us += options_.latency_us;
  target_.tick_time_us(options_.latency_us);
  if (options_.latency_sleep && options_.latency_us) usleep(useconds_t(options_.latency_us));
  target_.advance(kSliceInstructions);
}

void Simulator::hid_transfer() {
  arm_due();
  link_.modelled_link_us += kHidReportUs + options_.latency_us;
  target_.tick_time_us(kHidReportUs + options_.latency_us);
  if (options_.latency_sleep && options_.latency_us) usleep(useconds_t(options_.latency_us));
  target_.advance(kSliceInstructions);
}

void Simulator::bitbang_served() { target_.advance(kSliceInstructions); }

std::string Simulator::stats_json() {
  const sim::zulinkex::UsbStats& u = usb_.stats();
  const sim::zulinkex::EngineStats& e = engine_.stats();
  const sim::Stats& t = target_.stats();
  const BitbangStats& b = bitbang_.stats();
  const sim::ftdi::MpsseStats& f = ftdi_.stats();
  const sim::marlin::AdapterStats& m = marlin_.stats();
  char buf[4096];
  snprintf(buf, sizeof buf,
           "{\n"
           "  \"transfers\": %" PRIu64 ",\n"
           "  \"bulk_out\": %" PRIu64 ",\n"
           "  \"bulk_in\": %" PRIu64 ",\n"
           "  \"control\": %" PRIu64 ",\n"
           "  \"bytes_out\": %" PRIu64 ",\n"
           "  \"bytes_in\": %" PRIu64 ",\n"
           "  \"control_bytes_out\": %" PRIu64 ",\n"
           "  \"control_bytes_in\": %" PRIu64 ",\n"
           "  \"round_trips\": %" PRIu64 ",\n"
           "  \"read_len\": %" PRIu64 ",\n"
           "  \"stalls\": %" PRIu64 ",\n"
           "  \"timeouts\": %" PRIu64 ",\n"
           "  \"packets\": %" PRIu64 ",\n"
           "  \"protocol_errors\": %" PRIu64 ",\n"
           "  \"swd_transfers\": %" PRIu64 ",\n"
           "  \"swd_waits\": %" PRIu64 ",\n"
           "  \"swd_failures\": %" PRIu64 ",\n"
           "  \"jtag_clocks\": %" PRIu64 ",\n"
           "  \"dp_transactions\": %" PRIu64 ",\n"
           "  \"instructions\": %" PRIu64 ",\n"
           "  \"flash_ops\": %" PRIu64 ",\n"
           "  \"flash_busy_us\": %" PRIu64 ",\n"
           "  \"core_wait_us\": %" PRIu64 ",\n"
           "  \"core_faults\": %" PRIu64 ",\n"
           "  \"modelled_link_us\": %" PRIu64 ",\n"
           "  \"modelled_time_us\": %" PRIu64 ",\n"
           "  \"bitbang_connections\": %" PRIu64 ",\n"
           "  \"bitbang_clocks\": %" PRIu64 ",\n"
           "  \"bitbang_tdo_reads\": %" PRIu64 ",\n"
           "  \"bitbang_errors\": %" PRIu64 ",\n"
           "  \"adapter\": {\"clock_hz\": %" PRIu32 ", \"port\": \"%s\", \"link\": %s, "
           "\"reset_asserted\": %s, \"firmware_erased\": %s, \"pulled\": %s},\n"
           "  \"ftdi\": {\"requests\": %" PRIu64 ", \"bytes_out\": %" PRIu64 ", \"bytes_in\": %" PRIu64 ", \"commands\": %" PRIu64
           ", \"tck_cycles\": %" PRIu64 ", \"bad_commands\": %" PRIu64 ", \"gpio_writes\": %" PRIu64
           ", \"send_immediates\": %" PRIu64 ", \"latency_waits\": %" PRIu64
           ", \"divisor\": %u, \"mpsse\": %s, \"reset_asserted\": %s},\n"
           "  \"marlin\": {\"reports_in\": %" PRIu64 ", \"reports_out\": %" PRIu64 ", \"commands\": %" PRIu64
           ", \"errors\": %" PRIu64 ", \"stale_replies_dropped\": %" PRIu64 ", \"swd_transfers\": %" PRIu64
           ", \"swd_waits\": %" PRIu64 ", \"swd_faults\": %" PRIu64 ", \"swd_failures\": %" PRIu64
           ", \"flash_mode\": %" PRIu32 ", \"pulled\": %s}\n"
           "}\n",
           u.bulk_out + u.bulk_in + u.control, u.bulk_out, u.bulk_in, u.control, u.bytes_out,
           u.bytes_in, u.control_bytes_out, u.control_bytes_in, link_.round_trips, u.read_len_announced, u.stalls, u.timeouts, e.packets, e.protocol_errors,
           e.swd_transfers, e.swd_waits, e.swd_failures, e.jtag_clocks + b.clocks,
           t.dp_transactions, t.instructions, t.flash_ops, t.flash_busy_us, t.core_wait_us, t.core_faults, link_.modelled_link_us,
           target_.now_us(),
           b.connections, b.clocks, b.tdo_reads, b.errors, engine_.clock_hz(), port_name(engine_.port()),
           engine_.link() ? "true" : "false", engine_.reset_asserted() ? "true" : "false",
           usb_.firmware_erased() ? "true" : "false", usb_.pulled() ? "true" : "false", ftdi_usb_.requests(),
           f.bytes_written, f.bytes_read,
           f.commands, f.tck_cycles, f.bad_commands, f.gpio_writes, f.send_immediates, f.latency_waits,
           unsigned(ftdi_.divisor()), ftdi_.mpsse() ? "true" : "false", ftdi_.reset_asserted() ? "true" : "false",
           m.reports_in, m.reports_out, m.commands, m.errors, m.stale_replies_dropped, m.swd_transfers, m.swd_waits,
           m.swd_faults, m.swd_failures, marlin_.flash_mode(),
           marlin_.pulled() ? "true" : "false");
  std::string out = buf;
  if (options_.rivet) out = out.substr(0, out.size() - 3) + ",\n" + rivet_json() + "\n}\n";
  return out;
}

std::string Simulator::rivet_json() {
  const sim::rivet::Stats& r = rivet_.stats();
  std::string addrs;
  for (uint32_t a : r.erase_addrs) addrs += (addrs.empty() ? "" : ", ") + std::to_string(a);
  char buf[1024];
  snprintf(buf, sizeof buf,
           "  \"rivet\": {\"mode\": \"%s\", \"version\": %u, \"packets\": %" PRIu64
           ", \"protocol_errors\": %" PRIu64 ", \"swd_failures\": %" PRIu64 ", \"boots\": %" PRIu64
           ", \"refused_opens\": %" PRIu64 ", \"erases\": %" PRIu64 ", \"writes\": %" PRIu64
           ", \"read_backs\": %" PRIu64 ", \"refused\": %" PRIu64 ", \"largest_write\": %u, \"erase_addrs\": [",
           rivet_.iap_mode() ? "iap" : "ice", unsigned(rivet_.version()), r.packets, r.protocol_errors,
           r.swd_failures, r.boots, r.refused_opens, r.erases, r.writes, r.read_backs, r.refused,
           unsigned(r.largest_write));
  return buf + addrs + "]}";
}

}  // namespace zusim
