// The generic JTAG low level: the ADIv5 JTAG-DP and MEM-AP sequences over a
// JTAG command encoder and a scan chain. The ZulinkEx adapter runs it over the
// "zulinkex jtag cmd" encoder, the FTDI adapters over the MPSSE encoder, each
// with a state of its own: jtag_lowlevel holds what one such family binds, and
// jtag_slots<state> gives the slot functions of a table over it.
#pragma once

#include <cstdint>

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/wire/lowlevel_cmd.h"

struct jtag_lowlevel {
  const debug_setting* setting;
  const jtag_setting* chain;
  const lowlevel_cmd_jtag* cmd;
  ll_breakpoints* bp;
  // Appended before the send of a batch that expects a reply, so that the
  // adapter returns the reply at once (0: none).
  uint8_t sendImmediate;
  // Largest single adapter write (0: any length).
  uint32_t maxWrite;
  uint32_t blockSize;
};

// Sends the queued batch (in pieces of maxWrite when set).
int jtag_ll_send(jtag_lowlevel& s);
// Every batch the operations below send ends with a look at the debug port:
// the acknowledge of each captured scan and the CTRL/STAT flags. A batch
// whose accesses the debug port dropped (WAIT) goes again, a bounded number
// of times; a sticky error, or a batch that never gets through, fails the
// operation with 20 (error_debugPort), and no reply of it is used.
//
// The single memory accesses, each sent at once (lane rules of writeMem/readMem).
int jtag_ll_memWrite(jtag_lowlevel& s, uint32_t size, uint32_t addr, uint32_t value);
bool jtag_ll_memRead(jtag_lowlevel& s, uint32_t size, uint32_t addr, uint32_t* value);
// Queues a word write without sending it.
void jtag_ll_queueWrite(jtag_lowlevel& s, uint32_t addr, uint32_t value);

uint32_t jtag_ll_readIdcode(jtag_lowlevel& s);
int jtag_ll_checkIdcode(jtag_lowlevel& s);
int jtag_ll_powerUp(jtag_lowlevel& s, const ll_memory& mem);
uint32_t jtag_ll_clearSticky(jtag_lowlevel& s);
void jtag_ll_writeBlock(jtag_lowlevel& s, uint32_t addr, const uint8_t* data, uint32_t count);
void jtag_ll_readBlock(jtag_lowlevel& s, uint32_t addr, uint32_t* words, uint32_t count);
uint32_t jtag_ll_readCoreReg(jtag_lowlevel& s, uint32_t selector);
void jtag_ll_writeCoreReg(jtag_lowlevel& s, uint32_t selector, uint32_t value);
void jtag_ll_readCoreRegs(jtag_lowlevel& s, uint32_t* block);
void jtag_ll_writeCoreRegs(jtag_lowlevel& s, const uint32_t* block);
void jtag_ll_flush(jtag_lowlevel& s);
void jtag_ll_readQueued(jtag_lowlevel& s, uint32_t count, uint32_t* words);

// The single accesses of the JTAG low level `S`.
template <jtag_lowlevel& S>
struct jtag_memory {
  static int write(uint32_t size, uint32_t addr, uint32_t value) { return jtag_ll_memWrite(S, size, addr, value); }
  static bool read(uint32_t size, uint32_t addr, uint32_t* value) { return jtag_ll_memRead(S, size, addr, value); }
  static constexpr ll_memory table = {write, read};
};

// The slot functions of a table over the JTAG low level `S`. A table takes
// them and adds its own init, open, close, resets and pulseReset.
template <jtag_lowlevel& S>
struct jtag_slots : ll_memory_slots<jtag_memory<S>::table> {
  static constexpr const ll_memory& mem = jtag_memory<S>::table;

  static uint32_t readIdcode() { return jtag_ll_readIdcode(S); }
  static int checkIdcode() { return jtag_ll_checkIdcode(S); }
  static int powerUp() { return jtag_ll_powerUp(S, mem); }
  static uint32_t clearSticky() { return jtag_ll_clearSticky(S); }
  static uint32_t getBlockSize() { return S.blockSize; }
  static void writeBlock(uint32_t addr, const uint8_t* data, uint32_t count) { jtag_ll_writeBlock(S, addr, data, count); }
  static void readBlock(uint32_t addr, uint32_t* words, uint32_t count) { jtag_ll_readBlock(S, addr, words, count); }
  static uint32_t readCoreReg(uint32_t selector) { return jtag_ll_readCoreReg(S, selector); }
  static void writeCoreReg(uint32_t selector, uint32_t value) { jtag_ll_writeCoreReg(S, selector, value); }
  static void readCoreRegs(uint32_t* block) { jtag_ll_readCoreRegs(S, block); }
  static void writeCoreRegs(const uint32_t* block) { jtag_ll_writeCoreRegs(S, block); }
  static uint32_t getHwBreakpointCount() { return ll_fpb_count(*S.bp); }
  static int setHwBreakpoint(uint32_t addr) { return ll_fpb_set(*S.bp, mem, addr); }
  static void clearHwBreakpoint(uint32_t addr) { ll_fpb_clear(*S.bp, mem, addr); }
  static int hasHwBreakpoint(uint32_t addr) { return ll_fpb_has(*S.bp, addr); }
  static int setSwBreakpoint(uint32_t addr) { return ll_sw_set(*S.bp, mem, addr); }
  static void clearSwBreakpoint(uint32_t addr) { ll_sw_clear(*S.bp, mem, addr); }
  static void maskSwBreakpoints(uint32_t addr, uint32_t count, uint8_t* buffer) {
    ll_sw_mask(*S.bp, addr, count, buffer);
  }
  static void writeCoreRegQueued(uint32_t selector, uint32_t value) {
    jtag_ll_queueWrite(S, cortexm::DCRDR, value);
    jtag_ll_queueWrite(S, cortexm::DCRSR, (selector & 0xFF) | cortexm::DCRSR_REGWNR);
  }
  static void flush() { jtag_ll_flush(S); }
  static void runQueued() { jtag_ll_queueWrite(S, cortexm::DHCSR, cortexm::DHCSR_RUN); }
  static void readQueued(uint32_t count, uint32_t* words) { jtag_ll_readQueued(S, count, words); }
};
