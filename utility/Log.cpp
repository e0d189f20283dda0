#include "utility/Log.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <sys/utsname.h>

#include <fstream>

#include "platform/log.h"
#include "platform/paths.h"
#include "utility/version.h"

namespace {

// PRETTY_NAME of /etc/os-release without its quotes; empty when unknown.
std::string distribution_name() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

void forward_to_root(int level, const char* text) {
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  if (root.isEnabledFor(level)) root.forcedLog(level, text);
}

}  // namespace

int os_description(std::string& out) {
  out.clear();
  struct utsname u {};
  if (uname(&u) != 0) return 1;  // nothing known: an empty text, as for an unreadable version
  const std::string distro = distribution_name();
  out = distro.empty() ? std::string(u.sysname) : distro;
  out += " (";
  out += u.sysname;
  out += " ";
  out += u.release;
  out += ", ";
  out += u.machine;
  out += ")";
  return 1;
}

void log_setup() {
  LogContext ctx("SysInfo");
  std::string os;
  if (os_description(os) == 0) os = "Unknow OS";
  const std::string banner = "\n\r========= ZuSoft: " + std::string(ZUFLASH_VERSION) + " on " + os + "==========";

  // log4cplus reports a missing or unreadable file on the console itself; the
  // programmer's console output must stay the programmer's own.
  log4cplus::helpers::LogLog::getLogLog()->setQuietMode(true);
  log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_TEXT(std::string(install_dir) + "logprop"));

  ZU_LOG_INFO(banner);
  ZU_LOG_INFO("Install Path: " << install_dir);
}

void log_install_library_sink() { platform::set_log_sink(forward_to_root); }
