// Logging seam of the library. Without a sink, nothing is written; the flash
// programmer installs one that forwards to its configured logger.
#pragma once

namespace platform {

enum LogLevel { LOG_TRACE = 0, LOG_DEBUG = 10000, LOG_INFO = 20000, LOG_ERROR = 40000 };

using LogSink = void (*)(int level, const char* text);
void set_log_sink(LogSink sink);
bool log_enabled();
void log_printf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace platform
