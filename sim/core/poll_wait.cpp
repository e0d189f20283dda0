// Waiting for the chip block: a core that polls a busy flash controller in a
// loop which changes nothing stops executing until the operation completes.
//
// After the core reads a peripheral while the chip block is busy, the pass
// ends at the next block boundary and the core's state is compared with the
// state at the previous such poll: registers, RAM, and whether the core wrote
// any peripheral or read the private peripheral bus (where time-dependent
// values such as the cycle counter live) in between. The same state twice
// means every further pass round the loop would be the same again until the
// operation completes, so the core idles instead: modelled time advances to
// the completion (at most the rest of the slice's budget, charged as if the
// instructions ran), and the core resumes its loop, now reading the result.
// Only the executed-instruction count and the loop's iteration count differ
// from executing the wait; the order of events is unchanged.
#include "scs_regs.h"
#include "target_impl.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr int kM0Regs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,   UC_ARM_REG_R3,      UC_ARM_REG_R4,
                           UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,   UC_ARM_REG_R8,      UC_ARM_REG_R9,
                           UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12,  UC_ARM_REG_SP,      UC_ARM_REG_LR,
                           UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP,     UC_ARM_REG_CONTROL,
                           UC_ARM_REG_PRIMASK};
constexpr int kM3Regs[] = {UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI};

}  // namespace

// The core's own accesses to the peripheral bus and the PPB (its MMIO
// callbacks); the debugger's go elsewhere.
void Target::Impl::core_io(bool write, uint32_t addr) {
  if (write || addr >= regs::kPpbBase) {
    io_touched = true;
  } else if (block->busy_until()) {
    poll_seen = true;
  }
}

uint64_t Target::Impl::wait_for_block(uint64_t budget) {
  poll_seen = false;
  const std::optional<uint64_t> until = block->busy_until();
  if (!until || *until <= now_ns) {
    last_poll.valid = false;
    return 0;
  }
  std::vector<uint32_t> state;
  state.reserve(std::size(kM0Regs) + std::size(kM3Regs));
  auto read = [&](int reg) {
    uint32_t v = 0;
    uc_reg_read(uc, reg, &v);
    state.push_back(v);
  };
  for (int reg : kM0Regs) read(reg);
  if (core == CoreKind::M3)
    for (int reg : kM3Regs) read(reg);
  const bool same = last_poll.valid && !io_touched && state == last_poll.regs && ram == last_poll.ram;
  io_touched = false;
  if (!same) {
    last_poll.valid = true;
    last_poll.regs = std::move(state);
    last_poll.ram.assign(ram.begin(), ram.end());
    return 0;
  }
  last_poll.valid = false;
  const uint64_t cycles = std::min(budget, (*until - now_ns + ns_per_instruction - 1) / ns_per_instruction);
  now_ns += cycles * ns_per_instruction;
  wait_ns += cycles * ns_per_instruction;
  stats.core_wait_us = wait_ns / 1000;
  if (dwt_ctrl & 1u) dwt_cyccnt += static_cast<uint32_t>(cycles);
  block->tick(now_ns);
  return cycles;
}

}  // namespace sim
