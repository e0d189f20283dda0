// Layer bridges/: debug-access tables for adapters that no low level of
// this library drives; they forward to another library's table.
//
// The bridges: debug-access tables that forward to an outside debug-access
// table (the partner plug-in's, the RDI driver's ST-Link library) while the
// library keeps its own register cache, memory cache, breakpoint lists,
// watchpoint table, state and stop reason. Each bridge has its own bridge_set;
// bridge_table<set> is the one 35-slot table over a set, to which a bridge
// adds its own init, connect, disconnect and getLowlevel.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "lowlevel/uplevel/uplevel.h"
#include "platform/dynlib.h"

inline constexpr uint32_t BRIDGE_BLOCK_SIZE = 128;
inline constexpr uint32_t BRIDGE_WATCHPOINTS = 15;

struct bridge_set {
  platform::LibHandle module = nullptr;  // the outside library
  const uplevel* plugin = nullptr;       // its table
  // What the outside library's last disconnect left in the target (null when
  // the library cannot tell): a text, or null when nothing.
  const char* (*leftBehind)() = nullptr;
  uplevel_state state = UPLEVEL_DISCONNECTED;
  stop_reason stopReason = STOP_NONE;
  int32_t haltRequested = 0;
  adapter_setting* setting = nullptr;  // the caller's
  device_info* device = nullptr;       // the caller's
  uint32_t regs[UPLEVEL_REG_WORDS] = {};
  // Cached 128-byte blocks by start address.
  std::map<uint32_t, std::unique_ptr<std::array<uint8_t, BRIDGE_BLOCK_SIZE>>> cache;
  std::map<uint32_t, int32_t> swBreakpoints;  // address -> 0 inserted, 1 lifted
  std::map<uint32_t, int32_t> hwBreakpoints;
  watchpoint watchpoints[BRIDGE_WATCHPOINTS] = {};
};

// Forget the outside table and free its library.
void bridge_unload(bridge_set& b);
// Keep device and setting; disconnected, no stop reason, no halt request.
void bridge_bind(bridge_set& b, device_info* device, adapter_setting* setting);
// After a connect or halt: drop the cache by ifCacheRom and read the registers.
void bridge_refresh(bridge_set& b);
// Connected and halted after a reset.
void bridge_connected(bridge_set& b);

// What every bridge's init does once the outside table is bound: keep device
// and setting, empty the lists, then the outside init; 0 raises 14 (the
// library stays loaded). Its result.
int bridge_init(bridge_set& b, device_info* device, adapter_setting* setting);
// A bridge's connect: 1 when already connected; the outside connect, 0 raises
// 9; then `prepare` (may be null) on the outside table, and the bridge is
// connected, halted after a reset. 1/0.
int bridge_connect(bridge_set& b, void (*prepare)(const uplevel* outside));

void bridge_disconnect(bridge_set& b, int32_t runAfter);
void bridge_resetHalt(bridge_set& b);
uint32_t bridge_readReg(bridge_set& b, uint32_t index);
void bridge_writeReg(bridge_set& b, uint32_t index, uint32_t value);
void bridge_readRegBlock(bridge_set& b, uint32_t* block);
void bridge_writeRegBlock(bridge_set& b, const uint32_t* block);
void bridge_writeMemRaw(bridge_set& b, uint32_t addr, const uint8_t* data, uint32_t len);
void bridge_readMemRaw(bridge_set& b, uint32_t addr, uint8_t* buffer, uint32_t len);
void bridge_readMem(bridge_set& b, uint32_t addr, uint8_t* buffer, uint32_t len);
void bridge_writeMem(bridge_set& b, uint32_t addr, const uint8_t* data, uint32_t len);
int bridge_queryBreakpoint(bridge_set& b, uint32_t addr);
int bridge_setBreakpoint(bridge_set& b, uint32_t addr);
void bridge_clearBreakpoint(bridge_set& b, uint32_t addr);
void bridge_clearAllBreakpoints(bridge_set& b);
int bridge_insertBreakpoint(bridge_set& b, uint32_t addr);
void bridge_liftBreakpoint(bridge_set& b, uint32_t addr);
void bridge_liftAllBreakpoints(bridge_set& b);
int bridge_queryWatchpoint(bridge_set& b, const watchpoint* w);
int bridge_setWatchpoint(bridge_set& b, const watchpoint* w);
void bridge_clearWatchpoint(bridge_set& b, const watchpoint* w);
void bridge_clearAllWatchpoints(bridge_set& b);
int bridge_insertAllWatchpoints(bridge_set& b);
void bridge_step(bridge_set& b);
uint32_t bridge_run(bridge_set& b);
void bridge_halt(bridge_set& b);
void bridge_runUntilHalted(bridge_set& b);
int bridge_runToAddress(bridge_set& b, uint32_t addr);
uint32_t bridge_pollState(bridge_set& b);
uint32_t bridge_getStopReason(bridge_set& b);
void bridge_runWithPoll(bridge_set& b, up_poll_fn poll);

// The forwarding slots over the set B, for slots 3 to 24 and 27 to 34.
template <bridge_set& B>
struct bridge_ops {
  static void disconnect(int32_t runAfter) { bridge_disconnect(B, runAfter); }
  static void resetHalt() { bridge_resetHalt(B); }
  static uint32_t readReg(uint32_t i) { return bridge_readReg(B, i); }
  static void writeReg(uint32_t i, uint32_t v) { bridge_writeReg(B, i, v); }
  static void readRegBlock(uint32_t* r) { bridge_readRegBlock(B, r); }
  static void writeRegBlock(const uint32_t* r) { bridge_writeRegBlock(B, r); }
  static void writeMemRaw(uint32_t a, const uint8_t* d, uint32_t n) { bridge_writeMemRaw(B, a, d, n); }
  static void readMemRaw(uint32_t a, uint8_t* d, uint32_t n) { bridge_readMemRaw(B, a, d, n); }
  static void readMem(uint32_t a, uint8_t* d, uint32_t n) { bridge_readMem(B, a, d, n); }
  static void writeMem(uint32_t a, const uint8_t* d, uint32_t n) { bridge_writeMem(B, a, d, n); }
  static int queryBreakpoint(uint32_t a) { return bridge_queryBreakpoint(B, a); }
  static int setBreakpoint(uint32_t a) { return bridge_setBreakpoint(B, a); }
  static void clearBreakpoint(uint32_t a) { bridge_clearBreakpoint(B, a); }
  static void clearAllBreakpoints() { bridge_clearAllBreakpoints(B); }
  static int insertBreakpoint(uint32_t a) { return bridge_insertBreakpoint(B, a); }
  static void liftBreakpoint(uint32_t a) { bridge_liftBreakpoint(B, a); }
  static void liftAllBreakpoints() { bridge_liftAllBreakpoints(B); }
  static int queryWatchpoint(const watchpoint* w) { return bridge_queryWatchpoint(B, w); }
  static int setWatchpoint(const watchpoint* w) { return bridge_setWatchpoint(B, w); }
  static void clearWatchpoint(const watchpoint* w) { bridge_clearWatchpoint(B, w); }
  static void clearAllWatchpoints() { bridge_clearAllWatchpoints(B); }
  static int insertAllWatchpoints() { return bridge_insertAllWatchpoints(B); }
  static void step() { bridge_step(B); }
  static uint32_t run() { return bridge_run(B); }
  static void halt() { bridge_halt(B); }
  static void runUntilHalted() { bridge_runUntilHalted(B); }
  static int runToAddress(uint32_t a) { return bridge_runToAddress(B, a); }
  static uint32_t pollState() { return bridge_pollState(B); }
  static uint32_t getStopReason() { return bridge_getStopReason(B); }
  static void runWithPoll(up_poll_fn p) { bridge_runWithPoll(B, p); }
};

// The table of a bridge over the set B: its own init, connect, disconnect and
// getLowlevel, the forwarding slots of bridge_ops<B>, and null slots 25 and 26.
template <bridge_set& B>
constexpr uplevel bridge_table(up_init_fn init, up_connect_fn connect, up_disconnect_fn disconnect,
                               up_getLowlevel_fn getLowlevel) {
  using ops = bridge_ops<B>;
  return uplevel{
      .init = init,
      .connect = connect,
      .disconnect = disconnect,
      .resetHalt = ops::resetHalt,
      .readReg = ops::readReg,
      .writeReg = ops::writeReg,
      .readRegBlock = ops::readRegBlock,
      .writeRegBlock = ops::writeRegBlock,
      .writeMemRaw = ops::writeMemRaw,
      .readMemRaw = ops::readMemRaw,
      .readMem = ops::readMem,
      .writeMem = ops::writeMem,
      .queryBreakpoint = ops::queryBreakpoint,
      .setBreakpoint = ops::setBreakpoint,
      .clearBreakpoint = ops::clearBreakpoint,
      .clearAllBreakpoints = ops::clearAllBreakpoints,
      .insertBreakpoint = ops::insertBreakpoint,
      .liftBreakpoint = ops::liftBreakpoint,
      .liftAllBreakpoints = ops::liftAllBreakpoints,
      .queryWatchpoint = ops::queryWatchpoint,
      .setWatchpoint = ops::setWatchpoint,
      .clearWatchpoint = ops::clearWatchpoint,
      .clearAllWatchpoints = ops::clearAllWatchpoints,
      .insertAllWatchpoints = ops::insertAllWatchpoints,
      .setWatchpointIndexed = nullptr,
      .clearWatchpointAt = nullptr,
      .step = ops::step,
      .run = ops::run,
      .halt = ops::halt,
      .runUntilHalted = ops::runUntilHalted,
      .runToAddress = ops::runToAddress,
      .pollState = ops::pollState,
      .getStopReason = ops::getStopReason,
      .runWithPoll = ops::runWithPoll,
      .getLowlevel = getLowlevel,
  };
}
