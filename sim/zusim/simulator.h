// One simulated target with its debug ports, the ZulinkEx adapter in front of
// it, and the remote_bitbang front end, as the daemon holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marlin_adapter.h"
#include "ftdi_usb.h"
#include "mpsse_engine.h"
#include "options.h"
#include "remote_bitbang.h"
#include "rivet_adapter.h"
#include "sim/sim.h"
#include "zulinkex_engine.h"
#include "zulinkex_usb.h"

namespace zusim {

struct LinkStats {
  uint64_t round_trips = 0;  // bulk IN transfers that answer bulk OUT traffic
  uint64_t modelled_link_us = 0;
};

class Simulator {
 public:
  // Cores advance this many instructions (at most) each time a front end is
  // served: 1 ms of modelled time at 50 MHz. A slice ends at the last
  // translated block that fits. A core that waits in a loop on a busy flash
  // controller idles through the rest of the operation (up to the end of the
  // slice) instead of executing the loop; see sim/core/poll_wait.cpp.
  static constexpr uint64_t kSliceInstructions = 50'000;

  // Throws std::exception (unknown chip, core, unusable flash file).
  explicit Simulator(const Options& options);

  sim::Target& target() { return target_; }
  sim::zulinkex::Engine& engine() { return engine_; }
  sim::rivet::Adapter& rivet() { return rivet_; }
  sim::zulinkex::UsbDevice& usb() { return usb_; }
  RemoteBitbang& bitbang() { return bitbang_; }
  sim::ftdi::MpsseEngine& ftdi() { return ftdi_; }
  sim::ftdi::FtdiUsb& ftdi_usb() { return ftdi_usb_; }
  sim::marlin::Adapter& marlin() { return marlin_; }
  const Options& options() const { return options_; }

  // A USB transfer was served: the link latency passes and the core runs a slice.
  void usb_transfer(bool bulk_out, bool bulk_in);
  // An FTDI write or read request was served: as a USB transfer.
  void ftdi_transfer(bool out, bool in) { usb_transfer(out, in); }
  // A Mar-Lin HID report was served: one report interval (1 ms) passes and
  // the core runs a slice.
  void hid_transfer();
  static constexpr uint64_t kHidReportUs = 1000;
  // remote_bitbang characters were served: the core runs a slice.
  void bitbang_served();

  std::string stats_json();

 private:
  std::string rivet_json();

  Options options_;
  sim::Target target_;
  sim::DebugPort swd_dp_;
  sim::DebugPort jtag_dp_;
  sim::JtagChain chain_;
  sim::zulinkex::Engine engine_;
  sim::rivet::Adapter rivet_;
  sim::zulinkex::UsbDevice usb_;
  RemoteBitbang bitbang_;
  sim::ftdi::MpsseEngine ftdi_;
  sim::ftdi::FtdiUsb ftdi_usb_;
  sim::marlin::Adapter marlin_;
  LinkStats link_;
  bool out_since_in_ = false;
  std::vector<FaultSpec> armed_later_;  // target faults waiting for their transfer count

  void arm(const FaultSpec& f);
  void arm_due();
};

}  // namespace zusim
