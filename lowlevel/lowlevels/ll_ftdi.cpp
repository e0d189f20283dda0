#include "lowlevel/lowlevels/ll_ftdi.h"

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/wire/cmd_ftdi.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_jtag.h"
#include "lowlevel/adapter/variant.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace cortexm;

namespace {

// A few MPSSE GPIO commands written as one packet.
struct gpio_packet {
  uint8_t bytes[6];
  uint8_t len;
};

// What tells the adapters apart: their GPIO wiring.
struct ftdi_adapter {
  const char* loadName;  // adapter-table name init loads the plug-in under; null: the variant's Amontec name
  const char* idRow;     // the row whose USB IDs open looks for; null: the variant's Amontec name
  gpio_packet open;      // GPIO bytes of the set-up packet
  gpio_packet close;
  gpio_packet resetAssert, resetRelease;  // the hardware-reset routine, held resetMs apart
  uint32_t resetMs;
  gpio_packet pulseAssert, pulseRelease;  // pulseReset (slot 35)
  bool hasPulse;
  bool genericReset;  // reset and resetHalt are the generic ones over the stored routine
};

constexpr ftdi_adapter kZulink = {"Zulink",
                                  "Zulink",
                                  {{0x80, 0x00, 0x2B, 0x82, 0x00, 0x03}, 6},
                                  {{0x80, 0x20, 0x20, 0x82, 0x01, 0x01}, 6},
                                  {{0x82, 0x02, 0x03}, 3},
                                  {{0x82, 0x00, 0x03}, 3},
                                  10,
                                  {{0x82, 0x02, 0x03}, 3},
                                  {{0x82, 0x00, 0x03}, 3},
                                  true,
                                  false};
constexpr ftdi_adapter kOlimex = {"Olimex-OpenOCD",
                                  "Olimex-OpenOCD",
                                  {{0x80, 0x08, 0x1B, 0x82, 0x08, 0x0A}, 6},
                                  {{0x82, 0x00, 0x0A, 0x80, 0x10, 0x10}, 6},
                                  {{0x82, 0x0A, 0x0A}, 3},
                                  {{0x82, 0x08, 0x0A}, 3},
                                  10,
                                  {{0x82, 0x0A, 0x0A}, 3},
                                  {{0x82, 0x08, 0x0A}, 3},
                                  true,
                                  false};
constexpr ftdi_adapter kStellaris = {"Stellaris-ICDI",
                                     "Stellaris-ICDI",
                                     {{0x80, 0xA8, 0xEB}, 3},
                                     {{0x80, 0x60, 0xE0}, 3},
                                     {{0x80, 0x88, 0xEB}, 3},
                                     {{0x80, 0xA0, 0xEB}, 3},
                                     10,
                                     {{0x80, 0x80, 0xEB}, 3},
                                     {{0x80, 0xA0, 0xEB}, 3},
                                     true,
                                     false};
// Its pulseReset drives its own reset pin, as its hardware-reset routine does.
constexpr ftdi_adapter kNgx = {"Stellaris-ICDI",
                               "NGX-USB-JTAG",
                               {{0x80, 0x08, 0x1B, 0x82, 0x06, 0x0F}, 6},
                               {{0x80, 0x00, 0x10, 0x82, 0x02, 0x02}, 6},
                               {{0x82, 0x02, 0x0F}, 3},
                               {{0x82, 0x06, 0x0F}, 3},
                               10,
                               {{0x82, 0x02, 0x0F}, 3},
                               {{0x82, 0x06, 0x0F}, 3},
                               true,
                               false};
constexpr ftdi_adapter kPico = {"picoJTAG",
                                "picoJTAG",
                                {{0x80, 0x28, 0x2B, 0x82, 0x2A, 0x6E}, 6},
                                {{0x80, 0x28, 0x2B, 0x82, 0x4E, 0x6E}, 6},
                                {{0x80, 0x08, 0x2B}, 3},
                                {{0x80, 0x28, 0x2B}, 3},
                                10,
                                {{0x80, 0x08, 0x2B}, 3},
                                {{0x80, 0x28, 0x2B}, 3},
                                true,
                                false};
constexpr ftdi_adapter kAmontec = {nullptr,
                                   nullptr,
                                   {{0x80, 0x08, 0x1B, 0x82, 0x0C, 0x0C}, 6},
                                   {{0x80, 0x18, 0x1B, 0x82, 0x0C, 0x0C}, 6},
                                   {{0x82, 0x04, 0x0E}, 3},
                                   {{0x82, 0x0C, 0x0C}, 3},
                                   20,
                                   {},
                                   {},
                                   false,
                                   true};
constexpr ftdi_adapter kKtLink = {"KT-Link",
                                  "KT-Link",
                                  {{0x80, 0x28, 0x2B, 0x82, 0x0C, 0x7C}, 6},
                                  {{0x80, 0x60, 0xE0, 0x82, 0x7C, 0x7C}, 6},
                                  {{0x82, 0x04, 0x7A}, 3},
                                  {{0x82, 0x0C, 0x7C}, 3},
                                  10,
                                  {},
                                  {},
                                  false,
                                  true};

constexpr uint32_t BLOCK_SIZE = 1024;

// The FTDI state: one for all seven tables, only one of which is in use.
ll_breakpoints g_ftdi_bp;
jtag_lowlevel g_ftdi = {nullptr, nullptr, nullptr, &g_ftdi_bp, MPSSE_SEND_IMMEDIATE, 0, BLOCK_SIZE};
// The hardware-reset routine bound at init (null when the table brings its own resets).
void (*g_hw_reset)() = nullptr;
using generic = jtag_slots<g_ftdi>;

// Bytes written straight to the chip, not through the command buffer.
int direct_write(const uint8_t* bytes, int n) {
  if (adapter_plugin.handle == nullptr || adapter_plugin.write == nullptr) return error_transfer();
  if (adapter_plugin.write(adapter_plugin.handle, bytes, n) == 0) return error_transfer();
  return 1;
}

int write_packet(const gpio_packet& p) { return direct_write(p.bytes, p.len); }

int init_generic(const debug_setting* setting, const char* adapter, void (*hw_reset)()) {
  ll_ftdi_reset();
  if (!adapter_loadDll(adapter)) return 0;
  g_ftdi.setting = setting;
  g_ftdi.chain = setting != nullptr ? setting->jtag : nullptr;
  g_ftdi.cmd = &ftdi_jtag_cmd;
  g_hw_reset = hw_reset;
  return 1;
}

// Set-up after connect: the adapter's GPIO; loopback off; TCK divisor 8 until
// the plug-in sets the clock; 56 TMS-high clocks; the 16-bit sequence 0xE73C
// that switches a combined SW/JTAG port to JTAG; then Test-Logic-Reset and
// Run-Test/Idle.
constexpr uint8_t kSetupTail[] = {
    MPSSE_LOOPBACK_OFF, MPSSE_SET_TCK_DIVISOR, 0x08, 0x00,
    0x4B, 0x06, 0x7F, 0x4B, 0x06, 0x7F, 0x4B, 0x06, 0x7F, 0x4B, 0x06, 0x7F,
    0x4B, 0x06, 0x7F, 0x4B, 0x06, 0x7F, 0x4B, 0x06, 0x7F, 0x4B, 0x06, 0x7F,
    0x4B, 0x03, 0x0C, 0x4B, 0x03, 0x03, 0x4B, 0x03, 0x07, 0x4B, 0x03, 0x0E,
    0x4B, 0x05, 0x1F};

void generic_reset(reset_type type) {
  if (type == RESET_HARDWARE) {
    if (g_hw_reset != nullptr) g_hw_reset();
  } else {
    ll_reset_software(generic::mem, type);
  }
}

int generic_resetHalt(reset_type type) {
  return ll_reset_halt(generic::mem, generic_reset, type, DEMCR_TRCENA_HARDERR, generic::clearSticky);
}

// The operations of one adapter.
template <const ftdi_adapter& A>
struct ftdi_ops {
  static void hw_reset() {
    write_packet(A.resetAssert);
    platform::sleep_ms(A.resetMs);
    write_packet(A.resetRelease);
  }

  static int init(const debug_setting* setting) {
    const char* name = A.loadName != nullptr ? A.loadName : variant_current().amontecName;
    return init_generic(setting, name, A.genericReset ? hw_reset : nullptr);
  }

  static void close() {
    if (adapter_plugin.handle == nullptr) return;
    write_packet(A.close);
    adapter_close();
  }

  static int open(uint32_t clock_hz) {
    // A second open must not leak the chip the first one opened.
    close();
    if (adapter_plugin.connect == nullptr) return 0;
    // The plug-in hands out its handle also when a later set-up step fails.
    const char* row = A.idRow != nullptr ? A.idRow : variant_current().amontecName;
    if (adapter_connect_first(row) == 0 || adapter_plugin.handle == nullptr) {
      adapter_close();
      return 0;
    }
    uint8_t setup[sizeof A.open.bytes + sizeof kSetupTail];
    for (uint32_t i = 0; i < A.open.len; ++i) setup[i] = A.open.bytes[i];
    for (uint32_t i = 0; i < sizeof kSetupTail; ++i) setup[A.open.len + i] = kSetupTail[i];
    if (direct_write(setup, int(A.open.len + sizeof kSetupTail)) && adapter_plugin.setDbgClock != nullptr &&
        adapter_plugin.setDbgClock(adapter_plugin.handle, clock_hz) != 0)
      return 1;
    platform::log_printf(platform::LOG_ERROR, "ftdi open failed (clock %u Hz)", clock_hz);
    // Nobody else would close it: the caller only unloads after a failed open.
    close();
    return 0;
  }

  static void reset(reset_type type) {
    if (type == RESET_HARDWARE)
      hw_reset();
    else
      ll_reset_software(generic::mem, type);
  }

  // The hardware case ends with DEMCR cleared; vector and system with
  // TRCENA and VC_HARDERR left set.
  static int resetHalt(reset_type type) {
    return ll_reset_halt(generic::mem, reset, type, type == RESET_HARDWARE ? 0u : DEMCR_TRCENA_HARDERR, generic::clearSticky);
  }

  static void pulseReset(uint32_t flags) {
    if (flags & 1) write_packet(A.pulseAssert);
    if (flags & 2) {
      platform::sleep_ms(LL_RESET_PULSE_MS);
      write_packet(A.pulseRelease);
    }
  }
};

// The table of adapter A, whose init is that of adapter I.
template <const ftdi_adapter& A, const ftdi_adapter& I>
constexpr debug_lowlevel ftdi_table(const char* name) {
  using O = ftdi_ops<A>;
  return debug_lowlevel{
      .name = name,
      .init = ftdi_ops<I>::init,
      .unload = adapter_unloadDll,
      .open = O::open,
      .close = O::close,
      .readIdcode = generic::readIdcode,
      .checkIdcode = generic::checkIdcode,
      .powerUp = generic::powerUp,
      .clearSticky = generic::clearSticky,
      .writeMem8 = generic::writeMem8,
      .writeMem16 = generic::writeMem16,
      .writeMem32 = generic::writeMem32,
      .readMem8 = generic::readMem8,
      .readMem16 = generic::readMem16,
      .readMem32 = generic::readMem32,
      .getBlockSize = generic::getBlockSize,
      .writeBlock = generic::writeBlock,
      .readBlock = generic::readBlock,
      .readCoreReg = generic::readCoreReg,
      .writeCoreReg = generic::writeCoreReg,
      .readCoreRegs = generic::readCoreRegs,
      .writeCoreRegs = generic::writeCoreRegs,
      .halt = generic::halt,
      .isHalted = generic::isHalted,
      .step = generic::step,
      .run = generic::run,
      .getHwBreakpointCount = generic::getHwBreakpointCount,
      .setHwBreakpoint = generic::setHwBreakpoint,
      .clearHwBreakpoint = generic::clearHwBreakpoint,
      .hasHwBreakpoint = generic::hasHwBreakpoint,
      .setSwBreakpoint = generic::setSwBreakpoint,
      .clearSwBreakpoint = generic::clearSwBreakpoint,
      .maskSwBreakpoints = generic::maskSwBreakpoints,
      .reset = A.genericReset ? generic_reset : O::reset,
      .resetHalt = A.genericReset ? generic_resetHalt : O::resetHalt,
      .pulseReset = A.hasPulse ? O::pulseReset : nullptr,
      .writeCoreRegQueued = generic::writeCoreRegQueued,
      .flush = generic::flush,
      .runQueued = generic::runQueued,
      .readDhcsr = nullptr,
      .readQueued = generic::readQueued,
  };
}

}  // namespace

const debug_lowlevel ll_ftdi_zulink = ftdi_table<kZulink, kZulink>("zulink jtag debug lowlevel");
const debug_lowlevel ll_ftdi_olimex = ftdi_table<kOlimex, kOlimex>("Olimex jtag debug lowlevel");
const debug_lowlevel ll_ftdi_stellaris = ftdi_table<kStellaris, kStellaris>("Stellaris ICDI jtag debug lowlevel");
const debug_lowlevel ll_ftdi_ngx = ftdi_table<kNgx, kStellaris>("NGX USB jtag debug lowlevel");
const debug_lowlevel ll_ftdi_pico = ftdi_table<kPico, kPico>("pico jtag debug lowlevel");
const debug_lowlevel ll_ftdi_amontec = ftdi_table<kAmontec, kAmontec>("Amontec jtag key debug lowlevel");
const debug_lowlevel ll_ftdi_ktlink = ftdi_table<kKtLink, kKtLink>("Amontec jtag key debug lowlevel");

void ll_ftdi_reset() {
  g_ftdi_bp = ll_breakpoints{};
  g_ftdi.setting = nullptr;
  g_ftdi.chain = nullptr;
  g_ftdi.cmd = nullptr;
  g_hw_reset = nullptr;
  cmd_reset();
}

void ll_ftdi_bind(const debug_lowlevel* table, const debug_setting* setting) {
  ll_ftdi_reset();
  g_ftdi.setting = setting;
  g_ftdi.chain = setting != nullptr ? setting->jtag : nullptr;
  g_ftdi.cmd = &ftdi_jtag_cmd;
  if (table == &ll_ftdi_amontec) g_hw_reset = ftdi_ops<kAmontec>::hw_reset;
  if (table == &ll_ftdi_ktlink) g_hw_reset = ftdi_ops<kKtLink>::hw_reset;
}
