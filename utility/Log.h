// Log set-up of the flash programmer: log4cplus configured from `logprop` in the
// program's folder, a start-up banner, and the macros every log line goes through.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/ndc.h>

#include <string>

// Configure the root logger from install_dir + "logprop" and write the banner in the
// nested diagnostic context "SysInfo". Once per process, before the device context.
void log_setup();

// Name and version of the running system; 1, or 0 when the system cannot be named.
int os_description(std::string& out);

// Forward the library's log lines (platform::log_printf) to the root logger.
void log_install_library_sink();

// Each line is composed only when the root logger is enabled for its level.
#define ZU_LOG_TRACE(msg) LOG4CPLUS_TRACE(log4cplus::Logger::getRoot(), msg)
#define ZU_LOG_DEBUG(msg) LOG4CPLUS_DEBUG(log4cplus::Logger::getRoot(), msg)
#define ZU_LOG_INFO(msg) LOG4CPLUS_INFO(log4cplus::Logger::getRoot(), msg)
#define ZU_LOG_ERROR(msg) LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), msg)

// A nested diagnostic context for the lifetime of the object ("erase", "program"...).
class LogContext {
 public:
  explicit LogContext(const char* name) { log4cplus::getNDC().push(name); }
  ~LogContext() { log4cplus::getNDC().pop(); }
  LogContext(const LogContext&) = delete;
  LogContext& operator=(const LogContext&) = delete;
};
