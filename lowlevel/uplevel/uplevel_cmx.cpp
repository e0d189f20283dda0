#include "lowlevel/uplevel/uplevel_cmx.h"

#include "lowlevel/uplevel/uplevel_cmx_state.h"

cmx_state g_cmx;

void uplevel_cmx_reset() {
  cmx_guard guard(cmx_lock());
  g_cmx = cmx_state{};
}

const uplevel uplevel_cmx = {
    .init = cmx_init,
    .connect = cmx_connect,
    .disconnect = cmx_disconnect,
    .resetHalt = cmx_resetHalt,
    .readReg = cmx_readReg,
    .writeReg = cmx_writeReg,
    .readRegBlock = cmx_readRegBlock,
    .writeRegBlock = cmx_writeRegBlock,
    .writeMemRaw = cmx_writeMemRaw,
    .readMemRaw = cmx_readMemRaw,
    .readMem = cmx_readMem,
    .writeMem = cmx_writeMem,
    .queryBreakpoint = cmx_queryBreakpoint,
    .setBreakpoint = cmx_setBreakpoint,
    .clearBreakpoint = cmx_clearBreakpoint,
    .clearAllBreakpoints = cmx_clearAllBreakpoints,
    .insertBreakpoint = cmx_insertBreakpoint,
    .liftBreakpoint = cmx_liftBreakpoint,
    .liftAllBreakpoints = cmx_liftAllBreakpoints,
    .queryWatchpoint = cmx_queryWatchpoint,
    .setWatchpoint = cmx_setWatchpoint,
    .clearWatchpoint = cmx_clearWatchpoint,
    .clearAllWatchpoints = cmx_clearAllWatchpoints,
    .insertAllWatchpoints = cmx_insertAllWatchpoints,
    .setWatchpointIndexed = cmx_setWatchpointIndexed,
    .clearWatchpointAt = cmx_clearWatchpointAt,
    .step = cmx_step,
    .run = cmx_run,
    .halt = cmx_halt,
    .runUntilHalted = cmx_runUntilHalted,
    .runToAddress = cmx_runToAddress,
    .pollState = cmx_pollState,
    .getStopReason = cmx_getStopReason,
    .runWithPoll = cmx_runWithPoll,
    .getLowlevel = cmx_getLowlevel,
};
