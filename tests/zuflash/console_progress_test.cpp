// The console progress line: one pass as one line, the percentage field
// rewritten in place with six backspaces.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zuflash/console_progress.h"

namespace {

std::string printed(const std::function<void()>& pass) {
  console_progress_reset();
  testing::internal::CaptureStdout();
  pass();
  return testing::internal::GetCapturedStdout();
}

TEST(ConsoleProgress, OnePassIsOneLine) {
  const flash_progress& p = console_progress;
  struct Case {
    const char* what;
    std::function<void()> pass;
    std::string out;
  };
  const Case cases[] = {
      {"program", [&] { p.begin(2048, "Program"); p.step(1024); p.step(2048); p.done(); },
       "   Program:\t[  0%]\b\b\b\b\b\b[ 50%]\b\b\b\b\b\b[100%]\b\b\b\b\b\b[Done]\n"},
      {"beyond the total", [&] { p.begin(100, "Erase"); p.step(250); },
       "     Erase:\t[  0%]\b\b\b\b\b\b[100%]"},
      {"step 0 prints nothing", [&] { p.begin(10, nullptr); p.step(0); }, "[  0%]"},
      {"failed", [&] { p.begin(4, "Verify"); p.step(1); p.failed(); },
       "    Verify:\t[  0%]\b\b\b\b\b\b[ 25%]\b\b\b\b\b\b[Canceled]\n"},
      // A pass with nothing to do is complete, not a division by zero.
      {"empty total", [&] { p.begin(0, "Erase"); p.step(1); }, "     Erase:\t[  0%]\b\b\b\b\b\b[100%]"},
      // 64 MB: the product current x 100 no longer fits 32 bits.
      {"large total", [&] { p.begin(64u << 20, "Program"); p.step(32u << 20); },
       "   Program:\t[  0%]\b\b\b\b\b\b[ 50%]"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.pass), c.out) << c.what;
}

}  // namespace
