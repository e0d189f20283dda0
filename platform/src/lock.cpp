#include "platform/lock.h"

namespace platform {

std::recursive_mutex& process_lock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace platform
