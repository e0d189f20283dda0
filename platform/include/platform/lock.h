// The process-wide recursive lock of the debug-probe library.
#pragma once

#include <mutex>

namespace platform {

std::recursive_mutex& process_lock();

}  // namespace platform
