// The RDI procedure vector: the host drives the target through these 26
// procedures, each over the debug-access table that RDI_OpenAgent chose.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/uplevel/uplevel.h"
#include "rdi/rdi_config.h"
#include "rdi/rdi_info.h"
#include "rdi/rdi_state.h"
#include "rdi/rdi_ui.h"

namespace {

constexpr uint32_t kVtor = 0xE000ED08;
constexpr uint32_t kVtorTblBase = 0x20000000;  // TBLBASE: the table lies in SRAM
constexpr uint32_t kReadTopLimit = 0xFFFFFFF0;
constexpr uint32_t kCodeRegionEnd = 0x10000000;

const char* const driver_names[] = {"RDI 1.50", "RDI 1.51"};
const char* const cpu_names[] = {"cortex-m0", "cortex-m3"};
const RDI_NameList driver_name_list = {2, driver_names};
const RDI_NameList cpu_name_list = {2, cpu_names};

// --- Agent -----------------------------------------------------------------

// Resolves the reset kind, finds and initialises the table; null with the
// reason in last_error.
const uplevel* select_uplevel() {
  device_info* dev = rdi_state.device;
  if (dev == nullptr) {
    error_raise(ERR_DEVICE_NOT_FOUND);
    return nullptr;
  }
  adapter_setting& s = rdi_state.settings;
  if (s.adapterName[0] == '\0') {
    error_raise(ERR_INVALID_ADAPTER_NAME);
    return nullptr;
  }
  s.resetType = reset_type(rdi_resolveReset(rdi_state.resetMode));
  const uplevel* table = uplevel_find(s.adapterName, dev->debugSetting != nullptr ? dev->debugSetting->arch : nullptr);
  if (table == nullptr) {
    error_raise(ERR_ARCH_NOT_SUPPORTED);
    return nullptr;
  }
  if (!table->init(dev, &s)) {
    error_raise(ERR_UPLEVEL_INIT);
    return nullptr;
  }
  return table;
}

int rdi_openAgent(RDI_AgentHandle* agent, unsigned type, RDI_ConfigPointer, const RDI_HostosInterface* i,
                  RDI_DbgState*) {
  rdi_traceDebug("Enter RDI_OpenAgent() type = 0x%08X\n", type);
  if (agent == nullptr) return RDIError_Error;
  if (*agent != nullptr && (type & 1)) return RDIError_NoError;
  if (i != nullptr) {
    rdi_state.dbgPrint = i->dbgprint;
    rdi_state.dbgArg = i->dbgarg;
  }
  if (rdi_state.sessionOpen && rdi_state.pending) {
    // Opened again without a close: the old connection ends before the
    // settings confirmed during it replace its device.
    rdi_state.agent->disconnect(0);
    rdi_state.sessionOpen = 0;
  }
  rdi_applyPending();
  error_clear();
  const uplevel* table = select_uplevel();
  if (table != nullptr && table->connect()) {
    *agent = table;
    rdi_state.agent = table;
    rdi_state.sessionOpen = 1;
    return RDIError_NoError;
  }
  const char* text = last_error_text();
  if (text == nullptr) text = "";
  rdi_ui_messageBox(text, "RDI");
  rdi_traceResult("\nzurdi error:%s", text);
  return RDIError_SoftInitialiseError;
}

int rdi_closeAgent(RDI_AgentHandle agent) {
  rdi_traceDebug("Enter RDI_CloseAgent()\n");
  if (const uplevel* t = rdi_table(agent)) {
    t->disconnect(1);
    rdi_state.sessionOpen = 0;
    // What the dialog stored meanwhile takes effect now that nothing uses the device.
    rdi_applyPending();
    // A close that left breakpoints or a page it was rewriting in the target
    // failed, and says what is left.
    if (*last_error_leftBehind() != '\0') {
      const char* reason = last_error_text();
      const std::string text = std::string(reason != nullptr ? reason : "") + "\n" + last_error_leftBehind();
      rdi_ui_messageBox(text.c_str(), "RDI");
      rdi_traceResult("\nzurdi error:%s", text.c_str());
      return RDIError_Error;
    }
  }
  return RDIError_NoError;
}

int rdi_open(RDI_AgentHandle agent, unsigned type, RDI_ConfigPointer, const RDI_HostosInterface*, RDI_DbgState*) {
  rdi_traceDebug("Enter RDI_Open(), type = 0x%08X\n", type);
  if (rdi_table(agent) != nullptr) return RDIError_NoError;
  rdi_traceResult("return RDIError_SoftInitialiseError\n");
  return RDIError_SoftInitialiseError;
}

int rdi_close(RDI_AgentHandle agent) {
  rdi_traceDebug("Enter RDI_Close()\n");
  return rdi_table(agent) == nullptr ? RDIError_CloseWithoutAgent : RDIError_NoError;
}

// --- Memory ----------------------------------------------------------------

// In a flash block of the device, its end address counting.
bool in_flash(uint32_t addr) {
  const device_info* dev = rdi_state.device;
  if (dev == nullptr || dev->flashBlocks == nullptr) return false;
  for (int32_t i = 0; i < dev->flashCount; ++i) {
    const mem_block& b = dev->flashBlocks[i];
    if (addr >= b.addr && uint64_t(addr) <= uint64_t(b.addr) + b.size) return true;
  }
  return false;
}

// The answer of a call whose transfers failed. When only the target's debug
// port failed (the adapter still answers), its sticky flags are cleared, so
// that the host's next call finds it ready; after a failure of the adapter
// itself nothing more is sent.
int failed_call(const uplevel* t, const transfer_watch& watch) {
  if (watch.debugPortOnly())
    if (const debug_lowlevel* ll = t->getLowlevel()) ll->clearSticky();
  return RDIError_Error;
}

int rdi_read(RDI_ModuleHandle mh, ARMword source, void* dest, unsigned* nbytes, unsigned) {
  const unsigned count = nbytes != nullptr ? *nbytes : 0;
  rdi_traceDebug("Enter RDI_Read() address = 0x%08X, nbytes = %d.\n", source, int(count));
  const uplevel* t = rdi_table(mh);
  if (t == nullptr) return RDIError_NotInitialised;
  if (dest == nullptr || nbytes == nullptr) return RDIError_Error;
  if (source >= kReadTopLimit) return RDIError_NoError;
  auto* buffer = static_cast<uint8_t*>(dest);
  bool raw;
  if (in_flash(source)) {
    // Code is read uncached until both stack pointers lie above its block.
    const uint64_t end = uint64_t(source & ~0x7Fu) + 0x80;
    raw = end > rdi_state.savedPsp || end > rdi_state.savedMsp;
  } else {
    raw = rdi_state.firstPcWrite == 1;
  }
  // A closed connection reads nothing, and a read whose transfers failed has
  // no bytes to give: the host's buffer keeps what it held.
  if (!rdi_state.sessionOpen) return RDIError_NotInitialised;
  std::vector<uint8_t> bytes(count);
  const transfer_watch watch;
  (raw ? t->readMemRaw : t->readMem)(source, bytes.data(), count);
  // Accesses the target's debug port refused give no bytes either: its flags
  // are asked after every uncached read (a cached one may cost no transfer).
  if (const debug_lowlevel* ll = t->getLowlevel(); raw && ll != nullptr && !watch.failed())
    ll_debug_port_failed(ll->clearSticky);
  if (watch.failed()) return failed_call(t, watch);
  if (count != 0) std::memcpy(buffer, bytes.data(), count);
  rdi_progressRead(count);
  return RDIError_NoError;
}

int rdi_write(RDI_ModuleHandle mh, const void* source, ARMword dest, unsigned* nbytes, unsigned) {
  const unsigned count = nbytes != nullptr ? *nbytes : 0;
  rdi_traceDebug("Enter RDI_Write() address = 0x%08X, nbytes = %d.\n", dest, int(count));
  const uplevel* t = rdi_table(mh);
  if (t == nullptr) return RDIError_NotInitialised;
  if (source == nullptr || nbytes == nullptr) return RDIError_Error;
  if (!rdi_state.sessionOpen) return RDIError_NotInitialised;
  // A write whose transfers failed, or whose accesses the target's debug port
  // refused (writeMem asks it), is no download: the host learns of it.
  const transfer_watch watch;
  t->writeMem(dest, static_cast<const uint8_t*>(source), count);
  if (watch.failed()) return failed_call(t, watch);
  rdi_progressWrite(count);
  return RDIError_NoError;
}

// --- Registers -------------------------------------------------------------

uint32_t read_direct(const uplevel* t, uint32_t reg) {
  const debug_lowlevel* ll = t->getLowlevel();
  return ll != nullptr ? ll->readCoreReg(reg) : t->readReg(reg);
}

void write_direct(const uplevel* t, uint32_t reg, uint32_t value) {
  const debug_lowlevel* ll = t->getLowlevel();
  if (ll != nullptr)
    ll->writeCoreReg(reg, value);
  else
    t->writeReg(reg, value);
}

// Mask bits 18-28: a field of xPSR (16) or of the special-purpose word (20).
struct field {
  uint32_t reg;
  uint32_t mask;
};
constexpr field kFields[] = {
    {16, 0xF8000000}, {16, 0x000001FF}, {16, 0x0700FC00}, {16, 0xF80001FF}, {16, 0xFF00FC00}, {16, 0x0700FDFF},
    {20, 0x000000FF}, {20, 0x00FF0000}, {20, 0x0000FF00}, {20, 0x0000FF00}, {20, 0xFF000000},
};
constexpr int kFirstFieldBit = 18;
constexpr int kLastMaskBit = 28;

// The stack pointer that bit 13 stands for in `mode`; -1 for none.
int stack_register(unsigned mode) {
  switch (mode) {
    case 255: return 13;
    case 0: return 17;
    case 2: return 18;
    default: return -1;
  }
}

// The debug port is asked once after a register call, unless a transfer
// failed already: values read straight from the core, and writes, have no
// cache that asked it, and an adapter gone since the registers were cached
// is no place to read them from.
void ask_debug_port(const uplevel* t, const transfer_watch& watch) {
  if (watch.failed()) return;
  if (const debug_lowlevel* ll = t->getLowlevel()) ll_debug_port_failed(ll->clearSticky);
}

int rdi_cpuRead(RDI_ModuleHandle mh, unsigned mode, uint32_t mask, ARMword* state) {
  rdi_traceDebug("Enter RDI_CPURead( ) mask = 0x%08X.\n", mask);
  const uplevel* t = rdi_table(mh);
  if (t == nullptr) return RDIError_NotInitialised;
  if (state == nullptr) return RDIError_Error;
  if (!rdi_state.sessionOpen) return RDIError_NotInitialised;
  // The values are handed back only when every read went through: a failed
  // one leaves the host's array as it was and answers an error.
  struct given {
    int bit, word;
    uint32_t value;
  };
  std::vector<given> values;
  uint32_t msp = rdi_state.savedMsp, psp = rdi_state.savedPsp;
  const transfer_watch watch;
  int word = 0;
  for (int bit = 0; bit <= kLastMaskBit && !watch.failed(); ++bit) {
    if (!(mask & (1u << bit))) continue;
    const int at = word++;
    uint32_t value;
    if (bit == 13) {
      const int reg = stack_register(mode);
      if (reg < 0) continue;  // the word stays as it was
      value = read_direct(t, uint32_t(reg));
      if (reg == 17) msp = value;
      if (reg == 18) psp = value;
    } else if (bit <= 15) {
      value = t->readReg(uint32_t(bit));
    } else if (bit == 16) {
      value = read_direct(t, 15);
    } else if (bit == 17) {
      value = t->readReg(16);
    } else {
      const field& f = kFields[bit - kFirstFieldBit];
      value = t->readReg(f.reg) & f.mask;
    }
    values.push_back({bit, at, value});
  }
  ask_debug_port(t, watch);
  if (watch.failed()) return failed_call(t, watch);
  rdi_state.savedMsp = msp;
  rdi_state.savedPsp = psp;
  for (const given& g : values) {
    state[g.word] = g.value;
    rdi_traceDebug("Enter RDI_CPURead( ) R%02d = 0x%08X\n", g.bit, g.value);
  }
  return RDIError_NoError;
}

// The PC write of RDI_CPUWrite: a write to just past a BKPT is ignored; the
// first write into the code region moves the vector table back to address 0.
void write_pc(const uplevel* t, uint32_t value) {
  const uint32_t pc = read_direct(t, 15);
  if (value == pc + 2) {
    uint8_t b[4] = {};
    t->readMemRaw(pc, b, 4);
    const uint32_t word = b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    if ((word & 0xFFFF) == 0xBE00 || (word & 0xFFFF) == 0xF7FF) {
      rdi_traceError("PC writing ignored, R15 = 0x%08x, *R15 = 0x%08x\n", pc, word);
      return;
    }
  }
  if (rdi_state.firstPcWrite == 1 && value < kCodeRegionEnd) {
    rdi_state.firstPcWrite = 0;
    if (const debug_lowlevel* ll = t->getLowlevel()) {
      if (ll->readMem32(kVtor) & kVtorTblBase) ll->writeMem32(kVtor, 0);
    } else {
      const uint8_t zero[4] = {};
      t->writeMem(kVtor, zero, 4);
    }
  }
  write_direct(t, 15, value);
}

int rdi_cpuWrite(RDI_ModuleHandle mh, unsigned mode, uint32_t mask, const ARMword* state) {
  rdi_traceDebug("Enter RDI_CPUWrite() mode = 0x%04X, mask = 0x%08X, val=0x%08X\n", mode, mask,
                 state != nullptr ? state[0] : 0u);
  const uplevel* t = rdi_table(mh);
  if (t == nullptr) return RDIError_NotInitialised;
  if (state == nullptr) return RDIError_Error;
  if (!rdi_state.sessionOpen) return RDIError_NotInitialised;
  // Writes stop at the first failed transfer; the debug port is asked once
  // after the last, so that a refused write is not reported as made.
  const transfer_watch watch;
  bool wrote = false;
  int word = 0;
  for (int bit = 0; bit <= kLastMaskBit && !watch.failed(); ++bit) {
    if (!(mask & (1u << bit))) continue;
    wrote = true;
    const uint32_t value = state[word++];
    if (bit == 13) {
      const int reg = stack_register(mode);
      if (reg >= 0) write_direct(t, uint32_t(reg), value);
    } else if (bit <= 15) {
      t->writeReg(uint32_t(bit), value);
    } else if (bit == 16) {
      write_pc(t, value);
    } else if (bit == 17) {
      t->writeReg(16, value);
    } else {
      const field& f = kFields[bit - kFirstFieldBit];
      const uint32_t old = t->readReg(f.reg);
      t->writeReg(f.reg, (old & ~f.mask) | (value & f.mask));
    }
  }
  if (wrote) ask_debug_port(t, watch);
  return watch.failed() ? failed_call(t, watch) : RDIError_NoError;
}

int rdi_cpRead(RDI_ModuleHandle, unsigned cpnum, uint32_t mask, ARMword*) {
  rdi_traceDebug("Enter RDI_CPRead( ) CPnum = %d, mask = 0x%08X.\n", int(cpnum), mask);
  return RDIError_UnimplementedMessage;
}

int rdi_cpWrite(RDI_ModuleHandle, unsigned cpnum, uint32_t mask, const ARMword*) {
  rdi_traceDebug("Enter RDI_CPWrite( ) CPnum = %d, mask = 0x%08X.\n", int(cpnum), mask);
  return RDIError_UnimplementedMessage;
}

// --- Break- and watchpoints ------------------------------------------------

int rdi_setBreak(RDI_ModuleHandle mh, ARMword address, unsigned type, ARMword, RDI_ThreadHandle,
                 RDI_PointHandle* handle) {
  rdi_traceDebug("Enter RDI_SetBreak() address = 0x%08X, type = 0x%04X.\n", address, type);
  const uplevel* t = rdi_table(mh);
  if (t == nullptr) return RDIError_NotInitialised;
  if (handle == nullptr) return RDIError_Error;
  if (type == 0 || !t->setBreakpoint(address)) return RDIError_CantSetPoint;
  *handle = address;
  return RDIError_NoError;
}

int rdi_clearBreak(RDI_ModuleHandle mh, RDI_PointHandle handle) {
  rdi_traceDebug("Enter RDI_ClearBreak() handle = 0x%08X", handle);
  const uplevel* t = rdi_table(mh);
  if (t == nullptr) return RDIError_NotInitialised;
  if (handle == 0) return RDIError_NoSuchPoint;
  t->clearBreakpoint(handle);
  rdi_traceResult("return RDIError_NoError\n");
  return RDIError_NoError;
}

int rdi_setWatch(RDI_ModuleHandle mh, ARMword address, unsigned, unsigned dataType, ARMword bound, RDI_ThreadHandle,
                 RDI_PointHandle* handle) {
  const uplevel* t = rdi_table(mh);
  if (t == nullptr) return RDIError_NotInitialised;
  if (handle == nullptr) return RDIError_Error;
  int32_t access;
  switch (dataType) {
    case 7: access = WATCH_READ; break;
    case 56: access = WATCH_WRITE; break;
    case 63: access = WATCH_READ_WRITE; break;
    default: return RDIError_CantSetPoint;
  }
  if (t->setWatchpointIndexed == nullptr) return RDIError_CantSetPoint;
  // The bound is an address mask: 0xFFFFFFFC stands for 4 bytes.
  const watchpoint w = {address, 0u - bound, 0, access};
  return t->setWatchpointIndexed(&w, handle) ? RDIError_NoError : RDIError_CantSetPoint;
}

int rdi_clearWatch(RDI_ModuleHandle mh, RDI_PointHandle handle) {
  const uplevel* t = rdi_table(mh);
  if (t == nullptr) return RDIError_NotInitialised;
  if (t->clearWatchpointAt == nullptr) return RDIError_NoSuchPoint;
  t->clearWatchpointAt(handle);
  return RDIError_NoError;
}

int rdi_pointInquiry(RDI_ModuleHandle, ARMword*, unsigned, unsigned, ARMword* bound) {
  if (bound == nullptr) return RDIError_Error;
  *bound = 0;
  return RDIError_NoError;
}

// --- Run control -----------------------------------------------------------

void rdi_poll() { rdi_yield(); }

int rdi_execute(RDI_AgentHandle agent, RDI_ModuleHandle* mh, bool stopOthers, RDI_PointHandle* handle) {
  rdi_traceDebug("Enter RDI_Execute() stop_others = %s ", stopOthers ? "TRUE" : "FALSE");
  const uplevel* t = rdi_table(agent);
  if (t == nullptr || mh == nullptr) return RDIError_Error;
  if (handle != nullptr) *handle = 0xFFFFFFFF;
  if (!rdi_state.sessionOpen) return RDIError_NotInitialised;
  t->runWithPoll(rdi_poll);
  rdi_traceResult("RDI_Execute return RDIError_BreakpointReached\n");
  return RDIError_BreakpointReached;
}

int rdi_step(RDI_AgentHandle agent, RDI_ModuleHandle* mh, bool stopOthers, unsigned ninstr, RDI_PointHandle* handle) {
  rdi_traceDebug("Enter RDI_Step() stop_others = %d, ninstr = %d.\n", int(uint8_t(stopOthers)), int(ninstr));
  const uplevel* t = rdi_table(agent);
  if (t == nullptr || mh == nullptr) return RDIError_Error;
  if (handle != nullptr) *handle = 0xFFFFFFFF;
  if (!rdi_state.sessionOpen) return RDIError_NotInitialised;
  // A step is made only when its transfers went through and the registers
  // read after it hold (reading the PC asks the debug port about them).
  const transfer_watch watch;
  const unsigned rounds = ninstr <= 1 ? 1 : ninstr;
  const debug_lowlevel* ll = t->getLowlevel();
  for (unsigned i = 0; i < rounds; ++i) {
    t->step();
    // A core that did not stop after the step has not made one.
    if (ll != nullptr && !watch.failed() && !ll->isHalted()) return RDIError_Error;
    const uint32_t pc = t->readReg(15);
    if (watch.failed()) return failed_call(t, watch);
    if (ninstr > 1 && t->queryBreakpoint(pc) == BP_INSERTED) {
      if (handle != nullptr) *handle = pc;
      return RDIError_BreakpointReached;
    }
  }
  return RDIError_NoError;
}

// --- Configuration, names, messages ----------------------------------------

int rdi_unimplemented() { return RDIError_UnimplementedMessage; }
int rdi_addConfig(RDI_AgentHandle, uint32_t) { return rdi_unimplemented(); }
int rdi_loadConfigData(RDI_AgentHandle, uint32_t, const char*) { return rdi_unimplemented(); }
int rdi_selectConfig(RDI_AgentHandle, unsigned, const char*, unsigned, unsigned, unsigned, unsigned*) {
  return rdi_unimplemented();
}

const RDI_NameList* rdi_driverNames(RDI_AgentHandle) { return &driver_name_list; }
const RDI_NameList* rdi_cpuNames(RDI_AgentHandle) { return &cpu_name_list; }

constexpr int kErrMessMax = 256;

int rdi_errMess(RDI_AgentHandle agent, char* buf, int buflen, int errnum) {
  rdi_traceDebug("Enter RDI_ErrMess() buflen = %d, errnum = %d.\n", buflen, errnum);
  if (buf == nullptr || buflen < 1) return 0;
  if (rdi_table(agent) == nullptr) {
    buf[0] = '\0';
    return 0;
  }
  if (buflen > kErrMessMax) buflen = kErrMessMax;
  std::snprintf(buf, size_t(buflen), "RDI Error Number: 0x%08X (%d).", unsigned(errnum), errnum);
  return int(std::strlen(buf));
}

int rdi_loadAgent(RDI_AgentHandle, ARMword, uint32_t, rdi_getbuffer_fn, void*) {
  rdi_traceDebug("Enter RDI_LoadAgent( ).\n");
  return RDIError_UnimplementedMessage;
}

int rdi_targetIsDead(RDI_AgentHandle, RDI_ModuleHandle) {
  rdi_traceDebug("Enter RDI_TargetIsDead( ).\n");
  return RDIError_UnimplementedMessage;
}

}  // namespace

void rdi_fillProcVec(RDI_ProcVec* vec) {
  static constexpr char kName[] = "ZuRDI RDI Dll";
  std::memcpy(vec->rditypeName, kName, RDI_PROCVEC_NAME_SIZE);
  vec->openagent = rdi_openAgent;
  vec->closeagent = rdi_closeAgent;
  vec->open = rdi_open;
  vec->close = rdi_close;
  vec->read = rdi_read;
  vec->write = rdi_write;
  vec->CPUread = rdi_cpuRead;
  vec->CPUwrite = rdi_cpuWrite;
  vec->CPread = rdi_cpRead;
  vec->CPwrite = rdi_cpWrite;
  vec->setbreak = rdi_setBreak;
  vec->clearbreak = rdi_clearBreak;
  vec->setwatch = rdi_setWatch;
  vec->clearwatch = rdi_clearWatch;
  vec->execute = rdi_execute;
  vec->step = rdi_step;
  vec->info = rdi_info;
  vec->pointinquiry = rdi_pointInquiry;
  vec->addconfig = rdi_addConfig;
  vec->loadconfigdata = rdi_loadConfigData;
  vec->selectconfig = rdi_selectConfig;
  vec->drivernames = rdi_driverNames;
  vec->cpunames = rdi_cpuNames;
  vec->errmess = rdi_errMess;
  vec->loadagent = rdi_loadAgent;
  vec->targetisdead = rdi_targetIsDead;
}
