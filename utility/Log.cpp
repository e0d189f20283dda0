#include "utility/Log.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <sys/utsname.h>

#include <cstdlib>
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

// The value of ${name} in a log file's name. XDG_CACHE_HOME stands for the user's
// cache folder also when the variable is not set ($HOME/.cache); HOME and the
// cache folder count only as absolute paths. Empty when there is no value.
std::string file_name_variable(const std::string& name) {
  if (name == "XDG_CACHE_HOME") return platform::user_cache_dir();
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || (name == "HOME" && *v != '/')) return {};
  return v;
}

// The file name with its ${...} replaced; false when a variable has no value
// or the name is not an absolute path.
bool expand_file_name(const std::string& in, std::string& out) {
  out.clear();
  size_t at = 0;
  for (;;) {
    const size_t open = in.find("${", at);
    const size_t close = open == std::string::npos ? open : in.find('}', open + 2);
    if (close == std::string::npos) {
      out.append(in, at);
      break;
    }
    const std::string value = file_name_variable(in.substr(open + 2, close - open - 2));
    if (value.empty()) return false;
    out.append(in, at, open - at).append(value);
    at = close + 1;
  }
  return !out.empty() && out.front() == '/';
}

// Every file an appender of `props` writes gets its absolute name; an appender
// whose file has none (no home folder, a relative name) writes nowhere, so that
// no log lands in the working folder.
void place_log_files(log4cplus::helpers::Properties& props) {
  const std::string prefix = "log4cplus.appender.";
  for (const std::string& key : props.propertyNames()) {
    if (key.rfind(prefix, 0) != 0) continue;
    size_t nameEnd = std::string::npos;
    for (const char* suffix : {".File", ".FilenamePattern"}) {
      const size_t n = std::char_traits<char>::length(suffix);
      if (key.size() > prefix.size() + n && key.compare(key.size() - n, n, suffix) == 0) nameEnd = key.size() - n;
    }
    if (nameEnd == std::string::npos) continue;
    std::string file;
    if (expand_file_name(props.getProperty(key), file))
      props.setProperty(key, file);
    else
      props.setProperty(key.substr(0, nameEnd), "log4cplus::NullAppender");
  }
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
  log4cplus::helpers::Properties props(LOG4CPLUS_TEXT(std::string(install_dir) + "logprop"));
  place_log_files(props);
  log4cplus::PropertyConfigurator(props).configure();

  ZU_LOG_INFO(banner);
  ZU_LOG_INFO("Install Path: " << install_dir);
}

void log_install_library_sink() { platform::set_log_sink(forward_to_root); }
