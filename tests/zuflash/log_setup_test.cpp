// The log set-up in-process: the banner, the system's name, and library lines that
// reach the configured logger through the platform's log seam.
#include <gtest/gtest.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>

#include "fixture.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "utility/Log.h"

namespace {

TEST(LogSetUp, LibraryLinesReachTheConfiguredLogger) {
  log4cplus::Initializer logging;
  const std::string dir = zufix::temp_dir("log-sink");
  zufix::write_file(dir + "/logprop", "log4cplus.rootLogger=INFO, F\n"
                                      "log4cplus.appender.F=log4cplus::FileAppender\n"
                                      "log4cplus.appender.F.File=" + dir + "/out.log\n"
                                      "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
                                      "log4cplus.appender.F.layout.ConversionPattern=%p [%x] %m%n\n");
  platform::set_install_dir_from(dir + "/zuflash");
  log_setup();
  log_install_library_sink();
  {
    LogContext op("erase");
    platform::log_printf(platform::LOG_ERROR, "adapter load dll failed: %s errcode:%d", "x.so", 2);
    platform::log_printf(platform::LOG_DEBUG, "below the threshold");
  }
  platform::set_log_sink(nullptr);
  log4cplus::Logger::getDefaultHierarchy().resetConfiguration();

  const std::string log = zufix::read_file(dir + "/out.log");
  std::string os;
  ASSERT_EQ(os_description(os), 1);
  EXPECT_FALSE(os.empty());
  EXPECT_EQ(log, "INFO [SysInfo] \n\r========= ZuSoft: 1.3.5 on " + os + "==========\n"
                 "INFO [SysInfo] Install Path: " + dir + "/\n"
                 "ERROR [erase] adapter load dll failed: x.so errcode:2\n");
}

}  // namespace
