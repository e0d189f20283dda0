// A scan chain as the device database builds it, for the encoder tests: TAPs
// listed from TDO, linked through next.
#pragma once

#include <cstdint>
#include <vector>

#include "lowlevel/devdb/device.h"

namespace testchain {

struct chain {
  std::vector<tap_info> taps;
  jtag_setting setting{};
  chain(std::vector<uint32_t> ir_lengths, int32_t selected) : taps(ir_lengths.size()) {
    for (size_t i = 0; i < taps.size(); ++i) {
      taps[i] = tap_info{};
      taps[i].index = int32_t(i);
      taps[i].irLen = ir_lengths[i];
      taps[i].next = i + 1 < taps.size() ? &taps[i + 1] : nullptr;
    }
    setting.supported = 1;
    setting.taps = taps.empty() ? nullptr : taps.data();
    setting.tapCount = int32_t(taps.size());
    setting.selected = selected;
  }
  const jtag_setting* operator&() const { return &setting; }
};

}  // namespace testchain
