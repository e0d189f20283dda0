// Placeholder bodies; replaced piece by piece.
#include <stdexcept>

#include "sim/sim.h"

namespace sim {

std::span<const ChipModel> chips() { return {}; }
const ChipModel* find_chip(std::string_view) { return nullptr; }
uint32_t sw_dp_idcode(CoreKind core) { return core == CoreKind::M3 ? 0x1BA01477 : 0x0BB11477; }
uint32_t ahb_ap_idr(CoreKind core) { return core == CoreKind::M3 ? 0x24770011 : 0x04770021; }
uint32_t cpuid(CoreKind core) { return core == CoreKind::M3 ? 0x411FC231 : 0x410CC200; }

struct Target::Impl {
  ChipModel chip{};
  CoreKind core = CoreKind::M3;
  Stats stats;
  Faults faults;
};
Target::Target(const TargetConfig&) : impl_(std::make_unique<Impl>()) {}
Target::~Target() = default;
bool Target::mem_read(uint32_t, uint32_t, uint32_t& v) { v = 0; return false; }
bool Target::mem_write(uint32_t, uint32_t, uint32_t) { return false; }
void Target::set_reset_line(bool) {}
void Target::advance(uint64_t) {}
void Target::tick_time_us(uint64_t) {}
const ChipModel& Target::chip() const { return impl_->chip; }
CoreKind Target::core() const { return impl_->core; }
bool Target::halted() const { return false; }
Stats& Target::stats() { return impl_->stats; }
Faults& Target::faults() { return impl_->faults; }

DebugPort::DebugPort(Target& t, uint32_t idcode) : target_(t), idcode_(idcode) {}
DebugPort::Ack DebugPort::swd_transfer(bool, bool, uint8_t, uint32_t& d, bool) { d = 0; return NO_ACK; }
void DebugPort::swd_line_reset() {}
uint8_t DebugPort::jtag_capture(uint32_t& out) { out = 0; return kJtagOkFault; }
void DebugPort::jtag_update(bool, bool, uint8_t, uint32_t) {}
uint8_t DebugPort::jtag_dpacc(bool ap, bool read, uint8_t a32, uint32_t in, uint32_t& out) {
  uint8_t ack = jtag_capture(out);
  jtag_update(ap, read, a32, in);
  return ack;
}
void DebugPort::abort(uint32_t) {}

JtagChain::JtagChain(DebugPort* dp, std::vector<Tap> taps) : dp_(dp) {
  for (auto& t : taps) taps_.push_back(TapState{t});
}
bool JtagChain::clock(bool, bool) { return false; }
void JtagChain::trst() {}

}  // namespace sim
