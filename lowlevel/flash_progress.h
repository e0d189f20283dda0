// Progress of one long flash operation, reported to whoever started it: the
// console, the programmer's dialog or an IDE driver's progress box.
#pragma once

#include <cstdint>

using fp_progress_begin_fn = void (*)(uint32_t total, const char* title);
using fp_progress_done_fn = void (*)();
using fp_progress_failed_fn = void (*)();
using fp_progress_step_fn = void (*)(uint32_t current);

// The four callbacks, in this order. Each pass of the flash port calls `begin`
// once with its total and title ("Blank Check", "Erase", "Chip Erase",
// "Program", "Verify"), `step` with the amount done so far in the unit of that
// total, and ends with `done` or `failed`.
struct flash_progress {
  fp_progress_begin_fn begin;
  fp_progress_done_fn done;
  fp_progress_failed_fn failed;
  fp_progress_step_fn step;
};
