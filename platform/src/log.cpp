#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace platform {
namespace {
std::atomic<LogSink> sink{nullptr};
}

void set_log_sink(LogSink s) { sink.store(s); }
bool log_enabled() { return sink.load() != nullptr; }

void log_printf(int level, const char* fmt, ...) {
  LogSink s = sink.load();
  if (s == nullptr) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  s(level, buf);
}

}  // namespace platform
