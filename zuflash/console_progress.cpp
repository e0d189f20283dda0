#include "zuflash/console_progress.h"

#include <algorithm>
#include <cstdint>

#include "zuflash/console_output.h"

namespace {

// The total of the current pass, set by begin.
uint32_t g_total = 0;

void progress_begin(uint32_t total, const char* title) {
  g_total = total;
  if (title != nullptr) {
    print_out("%10s:\t[%3d%%]", title, 0);
  } else {
    print_out("[%3d%%]", 0);
  }
}

// Six backspaces take back the previous field: a bracket, three digits, the
// percent sign and a bracket.
void progress_done() { print_out("\b\b\b\b\b\b[Done]\n"); }

void progress_failed() { print_out("\b\b\b\b\b\b[Canceled]\n"); }

void progress_step(uint32_t current) {
  if (current == 0) return;
  // A pass with nothing to do is complete as soon as it steps at all.
  const uint64_t percent = g_total == 0 ? 100 : std::min<uint64_t>(uint64_t{current} * 100 / g_total, 100);
  print_out("\b\b\b\b\b\b[%3d%%]", static_cast<int>(percent));
}

}  // namespace

const flash_progress console_progress = {
    .begin = progress_begin,
    .done = progress_done,
    .failed = progress_failed,
    .step = progress_step,
};

void console_progress_reset() { g_total = 0; }
