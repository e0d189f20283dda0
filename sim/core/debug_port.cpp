// ADIv5 debug port: SW-DP and JTAG-DP register behaviour over one AHB MEM-AP.
#include "sim/debug_port.h"

#include "dp_regs.h"

namespace sim {

DebugPort::DebugPort(Target& target, uint32_t idcode)
    : target_(target), idcode_(idcode), tar_wrap_(target.core() == CoreKind::M3 ? 0xFFF : 0x3FF) {}

void DebugPort::count_transaction() {
  ++target_.stats().dp_transactions;
  target_.tick_time_us(kTransactionUs);
}

uint32_t DebugPort::read_ctrl_stat() const {
  uint32_t v = ctrl_stat_;
  if (v & dp::kCDbgPwrUpReq) v |= dp::kCDbgPwrUpAck;  // the power domains answer at once
  if (v & dp::kCSysPwrUpReq) v |= dp::kCSysPwrUpAck;
  if (v & dp::kCDbgRstReq) v |= dp::kCDbgRstAck;
  return v;
}

void DebugPort::write_ctrl_stat(uint32_t value, bool jtag) {
  uint32_t sticky = ctrl_stat_ & (dp::kStickyBits | dp::kReadOk);
  if (jtag) sticky &= ~(value & (dp::kStickyOrun | dp::kStickyCmp | dp::kStickyErr));  // write one to clear
  ctrl_stat_ = (value & dp::kCtrlWritable) | sticky;
}

void DebugPort::abort(uint32_t value) {
  if (value & dp::kDapAbort) {  // the AP transaction under way is abandoned
    target_.faults().wait_storm = 0;
    jtag_busy_ = false;
    jtag_wait_left_ = 0;
  }
  if (value & dp::kStkCmpClr) ctrl_stat_ &= ~dp::kStickyCmp;
  if (value & dp::kStkErrClr) ctrl_stat_ &= ~dp::kStickyErr;
  if (value & dp::kWdErrClr) ctrl_stat_ &= ~dp::kWDataErr;
  if (value & dp::kOrunErrClr) ctrl_stat_ &= ~dp::kStickyOrun;
}

// ---- MEM-AP ----

bool DebugPort::powered_up() const {
  constexpr uint32_t acks = dp::kCDbgPwrUpAck | dp::kCSysPwrUpAck;
  return (read_ctrl_stat() & acks) == acks;
}

bool DebugPort::drw_access(bool read, uint32_t addr, uint32_t& data) {
  if (!powered_up()) return false;  // no memory access before the power-up handshake
  uint32_t size_code = csw_ & dp::kCswSizeMask;
  uint32_t size = 1u << size_code;
  unsigned shift = (addr & 3u) * 8;
  uint32_t lane_mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
  if (read) {
    uint32_t v = 0;
    if (!target_.mem_read(addr, size, v)) return false;
    data = size == 4 ? v : (v & lane_mask) << shift;  // the byte lanes of the address
    return true;
  }
  uint32_t v = size == 4 ? data : (data >> shift) & lane_mask;
  return target_.mem_write(addr, size, v);
}

void DebugPort::tar_increment() {
  if ((csw_ & dp::kCswAddrIncMask) != dp::kCswAddrIncSingle) return;
  uint32_t inc = 1u << (csw_ & dp::kCswSizeMask);
  tar_ = (tar_ & ~tar_wrap_) | ((tar_ + inc) & tar_wrap_);  // wraps within the block
}

bool DebugPort::mem_ap_read(uint8_t addr, uint32_t& data) {
  data = 0;
  if ((select_ >> 24) != 0) return true;  // no AP there: reads as zero
  switch (addr) {
    case dp::kCsw: data = csw_ | dp::kCswDeviceEn; return true;
    case dp::kTar: data = tar_; return true;
    case dp::kDrw: {
      if (!drw_access(true, tar_, data)) return false;
      tar_increment();
      return true;
    }
    case dp::kCfg: return true;
    case dp::kBase: data = dp::kRomBase; return true;
    case dp::kIdr: data = ahb_ap_idr(target_.core()); return true;
    default:
      if (addr >= dp::kBd0 && addr < dp::kBd0 + 16)
        return powered_up() && target_.mem_read((tar_ & ~0xFu) | (addr & 0xCu), 4, data);
      return true;
  }
}

bool DebugPort::mem_ap_write(uint8_t addr, uint32_t data) {
  if ((select_ >> 24) != 0) return true;  // no AP there: ignored
  switch (addr) {
    case dp::kCsw: {
      uint32_t v = data & dp::kCswWritable;
      if ((v & dp::kCswSizeMask) > 2) v = (v & ~dp::kCswSizeMask) | 2;    // byte, halfword, word only
      if ((v & dp::kCswAddrIncMask) > dp::kCswAddrIncSingle) v &= ~dp::kCswAddrIncMask;  // no packed mode
      csw_ = v;
      return true;
    }
    case dp::kTar: tar_ = data; return true;
    case dp::kDrw: {
      uint32_t v = data;
      if (!drw_access(false, tar_, v)) return false;
      tar_increment();
      return true;
    }
    default:
      if (addr >= dp::kBd0 && addr < dp::kBd0 + 16)
        return powered_up() && target_.mem_write((tar_ & ~0xFu) | (addr & 0xCu), 4, data);
      return true;  // read-only or reserved
  }
}

bool DebugPort::ap_access(bool read, uint8_t addr, uint32_t& data) {
  Faults& f = target_.faults();
  bool ok;
  if (f.sticky_error) {  // injected: this access fails on the bus
    f.sticky_error = false;
    data = 0;
    ok = false;
  } else {
    ok = read ? mem_ap_read(addr, data) : mem_ap_write(addr, data);
  }
  if (!ok) {
    ctrl_stat_ |= dp::kStickyErr;
    data = 0;
  }
  if (read) ctrl_stat_ = ok ? ctrl_stat_ | dp::kReadOk : ctrl_stat_ & ~dp::kReadOk;
  return ok;
}

// ---- SW-DP ----

void DebugPort::swd_line_reset() { swd_locked_ = true; }

DebugPort::Ack DebugPort::swd_transfer(bool ap, bool read, uint8_t a32, uint32_t& data, bool wdata_parity_ok) {
  count_transaction();
  a32 &= 3;
  if (swd_locked_) {  // after a line reset only an IDCODE read is answered
    if (ap || !read || a32 != dp::kAbortIdcode) return NO_ACK;
    swd_locked_ = false;
  }
  const bool sticky = ctrl_stat_ & dp::kStickyBits;
  if (!ap) {
    bool allowed = (read && (a32 == dp::kAbortIdcode || a32 == dp::kCtrlStat || a32 == dp::kSelectResend)) ||
                   (!read && a32 == dp::kAbortIdcode);
    if (sticky && !allowed) return FAULT;
    if (!read && !wdata_parity_ok) {
      ctrl_stat_ |= dp::kWDataErr;
      return OK;
    }
    if (read) {
      switch (a32) {
        case dp::kAbortIdcode: data = idcode_; break;
        case dp::kCtrlStat: data = (select_ & dp::kCtrlSel) ? wcr_ : read_ctrl_stat(); break;
        case dp::kSelectResend: data = last_read_; break;
        default:
          data = rdbuff_;
          last_read_ = data;  // RESEND repeats AP and RDBUFF reads
          break;
      }
    } else {
      switch (a32) {
        case dp::kAbortIdcode: abort(data); break;
        case dp::kCtrlStat:
          if (select_ & dp::kCtrlSel) wcr_ = data;
          else write_ctrl_stat(data, false);
          break;
        case dp::kSelectResend: select_ = data; break;
        default: break;  // reserved
      }
    }
    return OK;
  }

  if (sticky) return FAULT;
  Faults& f = target_.faults();
  if (f.wait_storm > 0) {
    --f.wait_storm;
    if (ctrl_stat_ & dp::kOrunDetect) ctrl_stat_ |= dp::kStickyOrun;
    return WAIT;
  }
  if (!read && !wdata_parity_ok) {
    ctrl_stat_ |= dp::kWDataErr;
    return OK;
  }
  uint8_t addr = static_cast<uint8_t>((select_ & 0xF0) | (a32 << 2));
  if (read) {
    uint32_t value = 0;
    ap_access(true, addr, value);
    data = rdbuff_;  // posted: the previous AP read's result
    rdbuff_ = value;
    last_read_ = data;
  } else {
    uint32_t value = data;
    ap_access(false, addr, value);
  }
  return OK;
}

// ---- JTAG-DP ----

uint8_t DebugPort::jtag_capture(uint32_t& out) {
  out = 0;
  if (jtag_busy_) {
    if (jtag_wait_left_ > 0) {
      --jtag_wait_left_;
      jtag_last_wait_ = true;
      if (ctrl_stat_ & dp::kOrunDetect) ctrl_stat_ |= dp::kStickyOrun;
      return kJtagWait;
    }
    jtag_busy_ = false;
    jtag_result_ = jtag_execute(jtag_pending_ap_, jtag_pending_read_, jtag_pending_a32_, jtag_pending_in_);
  }
  jtag_last_wait_ = false;
  out = jtag_result_;
  return kJtagOkFault;
}

void DebugPort::jtag_update(bool ap, bool read, uint8_t a32, uint32_t in) {
  if (jtag_last_wait_) return;  // the capture answered WAIT: this request is dropped
  count_transaction();
  a32 &= 3;
  Faults& f = target_.faults();
  if (ap && f.wait_storm > 0) {  // the AP stays busy for that many captures
    jtag_busy_ = true;
    jtag_wait_left_ = f.wait_storm;
    f.wait_storm = 0;
    jtag_pending_ap_ = ap;
    jtag_pending_read_ = read;
    jtag_pending_a32_ = a32;
    jtag_pending_in_ = in;
    jtag_result_ = 0;
    return;
  }
  jtag_result_ = jtag_execute(ap, read, a32, in);
}

uint32_t DebugPort::jtag_execute(bool ap, bool read, uint8_t a32, uint32_t in) {
  if (!ap) {
    if (read) {
      switch (a32) {
        case dp::kCtrlStat: return read_ctrl_stat();
        case dp::kSelectResend: return select_;
        default: return 0;  // reserved, and RDBUFF reads as zero on JTAG
      }
    }
    if (a32 == dp::kCtrlStat) write_ctrl_stat(in, true);
    else if (a32 == dp::kSelectResend) select_ = in;
    return 0;
  }
  // With a sticky error or overrun flagged, AP transactions are discarded.
  if (ctrl_stat_ & (dp::kStickyErr | dp::kStickyOrun)) return 0;
  uint8_t addr = static_cast<uint8_t>((select_ & 0xF0) | (a32 << 2));
  uint32_t value = in;
  ap_access(read, addr, value);
  return read ? value : 0;
}

uint8_t DebugPort::jtag_dpacc(bool ap, bool read, uint8_t a32, uint32_t in, uint32_t& out) {
  uint8_t ack = jtag_capture(out);
  jtag_update(ap, read, a32, in);
  return ack;
}

}  // namespace sim
