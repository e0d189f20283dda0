// The flash download sequencer: one erase, program or verify pass on a
// worker thread while the progress window runs on the host's thread.
#pragma once

#include <cstdint>
#include <string>

enum download_op : uint32_t { DL_ERASE = 1, DL_PROGRAM = 2, DL_VERIFY = 3 };

// Runs one pass; 1/0.
int download_run(uint32_t op);

// " %.2f KByte/s" of the last successful program pass; empty otherwise.
const char* download_speedText();

// How long the first progress report waits for the window to come up.
inline constexpr uint32_t DOWNLOAD_WINDOW_WAIT_MS = 10000;

// The list entry that made the last pass fail because the runner cannot use
// its file, as "<reason>: <path>"; empty when no entry did.
std::string download_unusableText();

void download_reset();
