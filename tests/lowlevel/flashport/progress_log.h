// A flash_progress that writes each callback into a list, for assertions.
#pragma once

#include <string>
#include <vector>

#include "lowlevel/flash_progress.h"

namespace fptest {

inline std::vector<std::string> g_progress;

inline const flash_progress kProgressLog = {
    .begin = [](uint32_t total, const char* title) {
      g_progress.push_back("begin " + std::to_string(total) + " " + (title ? title : "(null)"));
    },
    .done = [] { g_progress.push_back("done"); },
    .failed = [] { g_progress.push_back("failed"); },
    .step = [](uint32_t current) { g_progress.push_back("step " + std::to_string(current)); },
};

}  // namespace fptest
