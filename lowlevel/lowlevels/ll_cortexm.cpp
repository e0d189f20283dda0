#include "lowlevel/lowlevels/ll_cortexm.h"

#include "lowlevel/adiv5_regs.h"
#include "lowlevel/errors.h"
#include "platform/clock.h"

using namespace cortexm;

namespace {

// Comparators the FPB table can describe.
int fpb_slots(const ll_breakpoints& bp) { return bp.fpbCount < LL_FPB_ENTRIES ? bp.fpbCount : LL_FPB_ENTRIES; }

uint32_t fpb_comparator(uint32_t addr) {
  return (addr & 0x1FFFFFFC) | ((addr & 2) ? 0x80000001u : 0x40000001u);
}

// The FPB matches code-region addresses only; a higher address would alias
// into the code region.
constexpr uint32_t FPB_CODE_LIMIT = 0x20000000;

ll_sw_breakpoint* find_sw(ll_breakpoints& bp, uint32_t addr) {
  for (ll_sw_breakpoint& b : bp.sw)
    if (b.used && b.addr == addr) return &b;
  return nullptr;
}

}  // namespace

int ll_id_listed(const uint32_t* ids, uint32_t count, uint32_t id) {
  if (ids == nullptr) return 0;
  for (uint32_t i = 0; i < count; ++i)
    if (ids[i] == id) return 1;
  return 0;
}

int ll_fpb_powerUp(ll_breakpoints& bp, const ll_memory& mem) {
  uint32_t fp_ctrl;
  if (!mem.read(LL_SIZE_WORD, FP_CTRL, &fp_ctrl)) return 0;
  bp.fpbCount = uint8_t((fp_ctrl >> 4) & 0xF);
  int ok = mem.write(LL_SIZE_WORD, FP_CTRL, FP_CTRL_ENABLE);
  // Every comparator the unit reports is cleared, also those past the table.
  for (uint32_t n = 0; n < bp.fpbCount; ++n) ok &= mem.write(LL_SIZE_WORD, FP_COMP0 + 4 * n, 0);
  return ok;
}

uint32_t ll_fpb_count(const ll_breakpoints& bp) { return uint32_t(fpb_slots(bp)); }

int ll_fpb_has(const ll_breakpoints& bp, uint32_t addr) {
  for (int i = 0; i < fpb_slots(bp); ++i)
    if (bp.fpb[i].used && bp.fpb[i].addr == addr) return 1;
  return 0;
}

int ll_fpb_set(ll_breakpoints& bp, const ll_memory& mem, uint32_t addr) {
  if (addr >= FPB_CODE_LIMIT) return 0;
  if (ll_fpb_has(bp, addr)) return 1;
  mem.write(LL_SIZE_WORD, FP_CTRL, FP_CTRL_ENABLE);
  for (int i = 0; i < fpb_slots(bp); ++i) {
    if (bp.fpb[i].used) continue;
    if (!mem.write(LL_SIZE_WORD, FP_COMP0 + 4 * i, fpb_comparator(addr))) return 0;
    bp.fpb[i] = {true, addr};
    return 1;
  }
  return 0;
}

void ll_fpb_clear(ll_breakpoints& bp, const ll_memory& mem, uint32_t addr) {
  mem.write(LL_SIZE_WORD, FP_CTRL, FP_CTRL_ENABLE);
  for (int i = 0; i < fpb_slots(bp); ++i) {
    if (bp.fpb[i].used && bp.fpb[i].addr == addr) {
      bp.fpb[i] = {};
      mem.write(LL_SIZE_WORD, FP_COMP0 + 4 * i, 0);
      return;
    }
  }
}

int ll_sw_set(ll_breakpoints& bp, const ll_memory& mem, uint32_t addr) {
  // Thumb instructions are halfword aligned; an odd address holds none.
  if (addr & 1) return 0;
  // Setting it again must not save the BKPT itself as the original.
  if (find_sw(bp, addr) != nullptr) return 1;
  ll_sw_breakpoint* slot = nullptr;
  for (ll_sw_breakpoint& b : bp.sw)
    if (!b.used) {
      slot = &b;
      break;
    }
  if (slot == nullptr) return 0;
  uint32_t saved;
  if (!mem.read(LL_SIZE_HALF, addr, &saved)) return 0;
  if (!mem.write(LL_SIZE_HALF, addr, BKPT_INSTRUCTION)) return 0;
  *slot = {true, addr, uint16_t(saved)};
  return 1;
}

void ll_sw_clear(ll_breakpoints& bp, const ll_memory& mem, uint32_t addr) {
  ll_sw_breakpoint* b = find_sw(bp, addr);
  if (b == nullptr) return;
  mem.write(LL_SIZE_HALF, addr, b->saved);
  *b = {};
}

// Puts back, into data read from [addr, addr+count), the bytes that software
// breakpoints replaced, including a breakpoint that straddles either end.
void ll_sw_mask(const ll_breakpoints& bp, uint32_t addr, uint32_t count, uint8_t* buffer) {
  if (count == 0 || buffer == nullptr) return;
  for (const ll_sw_breakpoint& b : bp.sw) {
    if (!b.used) continue;
    const uint32_t lo = b.addr - addr, hi = b.addr + 1 - addr;  // unsigned: below addr wraps high
    if (lo < count) buffer[lo] = uint8_t(b.saved);
    if (hi < count) buffer[hi] = uint8_t(b.saved >> 8);
  }
}

int ll_is_halted(const ll_memory& mem) {
  uint32_t dhcsr;
  return mem.read(LL_SIZE_WORD, DHCSR, &dhcsr) && (dhcsr & DHCSR_S_HALT) ? 1 : 0;
}

int ll_debug_port_failed(uint32_t (*clear_sticky)()) {
  if (clear_sticky == nullptr) return 0;
  const transfer_watch watch;
  const uint32_t ctrlStat = clear_sticky();
  if (watch.failed() || (ctrlStat & adiv5::CTRL_STICKY) == 0) return 0;
  error_debugPort();
  return 1;
}

int ll_reset_halt(const ll_memory& mem, void (*reset)(reset_type), reset_type type, uint32_t demcr_after,
                  uint32_t (*clear_sticky)()) {
  if (type != RESET_HARDWARE && type != RESET_VECTOR && type != RESET_SYSTEM) return 0;
  const transfer_watch watch;
  mem.write(LL_SIZE_WORD, DEMCR, DEMCR_RESET_CATCH);
  reset(type);
  int halted = 0;
  // A read that got no reply is no answer: the poll ends with the adapter's
  // error rather than asking a silent adapter a thousand times. A debug port
  // that flags a failed access answers every later read with nothing: the
  // poll ends as soon as it is seen.
  for (int reads = 1; !watch.failed(); ++reads) {
    if (ll_is_halted(mem)) {
      halted = 1;
      break;
    }
    if (reads == LL_HALT_POLL_READS || watch.failed()) break;
    if (reads % LL_STICKY_CHECK_READS == 0 && ll_debug_port_failed(clear_sticky)) break;
    platform::sleep_ms(1);
  }
  mem.write(LL_SIZE_WORD, DEMCR, demcr_after);
  return halted;
}

void ll_reset_software(const ll_memory& mem, reset_type type) {
  if (type == RESET_VECTOR) mem.write(LL_SIZE_WORD, AIRCR, AIRCR_VECTRESET);
  if (type == RESET_SYSTEM) mem.write(LL_SIZE_WORD, AIRCR, AIRCR_SYSRESET);
}
