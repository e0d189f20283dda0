#include "lowlevel/lowlevels/ll_zulinkex.h"

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"
#include "lowlevel/wire/cmd_zulinkex.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

constexpr uint32_t STATUS_ERROR = 0x00010000;
constexpr uint32_t JTAG_BLOCK_SIZE = 512;

}  // namespace

zx_state g_zx;
jtag_lowlevel g_zxj = {nullptr, nullptr, nullptr, &g_zx.bp, 0, ZX_MAX_WRITE, JTAG_BLOCK_SIZE};

void ll_zulinkex_reset() {
  g_zx = zx_state{};
  g_zxj.setting = nullptr;
  g_zxj.chain = nullptr;
  g_zxj.cmd = nullptr;
  g_zxj.bp = &g_zx.bp;
  cmd_reset();
}

ll_breakpoints& ll_zulinkex_breakpoints() { return g_zx.bp; }

int zx_write_direct(const uint8_t* bytes, int n) {
  if (adapter_plugin.handle == nullptr || adapter_plugin.write == nullptr) return error_transfer();
  if (adapter_plugin.write(adapter_plugin.handle, bytes, n) == 0) return error_transfer();
  return 1;
}

int zx_link_open(uint32_t clock_hz, const zx_link& link) {
  // A second open must not leak the adapter the first one opened.
  link.close();
  if (adapter_plugin.connect == nullptr) return 0;
  // The plug-in may hand out a handle even when it reports failure (pipes it
  // cannot use): keep it where close and unload find it.
  const int connected = adapter_connect_first(nullptr);
  void* const handle = adapter_plugin.handle;
  if (connected == 0 || handle == nullptr) {
    adapter_close();
    return 0;
  }
  uint32_t status = 0;
  if (adapter_plugin.setDbgClock != nullptr && adapter_plugin.setDbgClock(handle, clock_hz) != 0) {
    static const uint8_t status_request[] = {ZX_STATUS};
    uint8_t reply[4] = {};
    if (link.send(link.linkOn, link.linkOnBytes) && zx_write_direct(status_request, sizeof status_request)) {
      if (adapter_plugin.read != nullptr && adapter_plugin.read(handle, reply, sizeof reply) != 0)
        status = uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 | uint32_t(reply[3]) << 24;
      else
        error_transfer();
    }
  }
  if ((status & link.readyMask) == link.readyValue) return 1;
  platform::log_printf(platform::LOG_ERROR, "%s open failed, status 0x%08X", link.name, status);
  // Nobody else would close it: the caller only unloads after a failed open.
  link.close();
  return 0;
}

int zx_open_link(uint32_t clock_hz, const uint8_t* link_on, int link_bytes, uint32_t ready_bit) {
  const zx_link link = {"zulinkex", link_on, link_bytes, zx_write_direct, ready_bit | STATUS_ERROR, ready_bit, zx_close};
  return zx_link_open(clock_hz, link);
}

void zx_close() {
  if (adapter_plugin.handle == nullptr) return;
  static const uint8_t link_off[] = {ZX_LINK, 0x00, ZX_LINK_OPTION, 0x00};
  zx_write_direct(link_off, sizeof link_off);
  adapter_close();
}

uint32_t zx_getHwBreakpointCount() { return ll_fpb_count(g_zx.bp); }
int zx_hasHwBreakpoint(uint32_t addr) { return ll_fpb_has(g_zx.bp, addr); }
void zx_maskSwBreakpoints(uint32_t addr, uint32_t count, uint8_t* buffer) { ll_sw_mask(g_zx.bp, addr, count, buffer); }

void zx_pulseReset(uint32_t flags) {
  if (flags & 1) {
    const uint8_t b = ZX_RESET_ASSERT;
    zx_write_direct(&b, 1);
  }
  if (flags & 2) {
    platform::sleep_ms(LL_RESET_PULSE_MS);
    const uint8_t b = ZX_RESET_RELEASE;
    zx_write_direct(&b, 1);
  }
}

void zx_flush() {
  g_zx.queuedWrites = false;
  cmd_flushAll();
}
