// ADIv5 debug port (SW-DP and JTAG-DP register model) with one AHB MEM-AP
// (APSEL 0) on a Target.
#pragma once

#include <cstdint>

#include "sim/target.h"

namespace sim {

class DebugPort {
 public:
  // idcode: the DP's IDCODE (sw_dp_idcode(core) or jtag_dp_idcode(core)).
  DebugPort(Target& target, uint32_t idcode);

  // SWD acknowledgements as they appear on the wire (bit 0 first).
  enum Ack : uint8_t { OK = 1, WAIT = 2, FAULT = 4, NO_ACK = 7 };

  // One SWD transaction. a32 is A[3:2] (0..3 = address 0x0/0x4/0x8/0xC).
  // AP reads are posted: data is the result of the previous AP read, and the
  // new one goes to RDBUFF. wdata_parity_ok = false models a write whose data
  // parity was wrong: the write is dropped and WDATAERR set.
  // After a line reset every transaction but an IDCODE read answers NO_ACK.
  Ack swd_transfer(bool ap, bool read, uint8_t a32, uint32_t& data, bool wdata_parity_ok = true);
  void swd_line_reset();  // 50 or more ones on SWDIO

  // JTAG-DP: ACK values of the DPACC/APACC scan chain (3 bits).
  static constexpr uint8_t kJtagOkFault = 0b010;
  static constexpr uint8_t kJtagWait = 0b001;
  // Capture-DR of DPACC/APACC: the ACK and the result of the previous
  // transaction (the read data of a read, else zero).
  uint8_t jtag_capture(uint32_t& out);
  // Update-DR of DPACC/APACC: starts the request unless the capture answered WAIT.
  void jtag_update(bool ap, bool read, uint8_t a32, uint32_t in);
  // One whole DPACC/APACC scan: capture then update.
  uint8_t jtag_dpacc(bool ap, bool read, uint8_t a32, uint32_t in, uint32_t& out);

  // A write to ABORT: DAPABORT and the SW-DP's sticky-flag clear bits (the
  // JTAG chain passes only DAPABORT, as a JTAG-DP has no others).
  void abort(uint32_t value);

  uint32_t idcode() const { return idcode_; }
  uint32_t ctrl_stat() const { return read_ctrl_stat(); }
  Target& target() { return target_; }

  // Modelled time one DP/AP transaction takes on the wire.
  static constexpr uint64_t kTransactionUs = 50;

 private:
  bool ap_access(bool read, uint8_t addr, uint32_t& data);  // false = error (sticky set)
  bool mem_ap_read(uint8_t addr, uint32_t& data);
  bool mem_ap_write(uint8_t addr, uint32_t data);
  bool drw_access(bool read, uint32_t addr, uint32_t& data);
  void tar_increment();
  uint32_t jtag_execute(bool ap, bool read, uint8_t a32, uint32_t in);
  uint32_t read_ctrl_stat() const;
  bool powered_up() const;
  void write_ctrl_stat(uint32_t value, bool jtag);
  void count_transaction();

  Target& target_;
  uint32_t idcode_;
  uint32_t ctrl_stat_ = 0;    // request and sticky bits; ACK bits are computed
  uint32_t select_ = 0;
  uint32_t rdbuff_ = 0;
  uint32_t last_read_ = 0;    // for RESEND
  uint32_t wcr_ = 0;          // SW-DP wire control (CTRLSEL = 1)
  bool swd_locked_ = false;   // after line reset until IDCODE is read
  // MEM-AP
  uint32_t csw_ = 0x03000040;
  uint32_t tar_ = 0;
  // Mask of the TAR bits auto-increment changes: the address wraps within
  // blocks of this size + 1. ADIv5 guarantees only the low 10 bits; the
  // Cortex-M3's AHB-AP carries 12 (4 KB), the Cortex-M0's 10 (1 KB).
  uint32_t tar_wrap_ = 0x3FF;
  // JTAG-DP pending transaction
  bool jtag_busy_ = false;     // a transaction waits for WAIT cycles to end
  int jtag_wait_left_ = 0;
  bool jtag_pending_ap_ = false, jtag_pending_read_ = false;
  uint8_t jtag_pending_a32_ = 0;
  uint32_t jtag_pending_in_ = 0;
  uint32_t jtag_result_ = 0;
  bool jtag_last_wait_ = false;
};

}  // namespace sim
