#include "fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "flash/source/framework/FlashAlgorithm.h"
#include "platform/instance.h"
#include "zuflash/launch_gui.h"

extern char** environ;

namespace fs = std::filesystem;

namespace zufix {

std::string temp_dir(const std::string& name) {
  const std::string dir = std::string(TARVEX_TEST_TMP) + "/zuflash-" + name + "-" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

template <typename T>
void put(std::string& out, size_t at, T value) {
  if (out.size() < at + sizeof value) out.resize(at + sizeof value);
  std::memcpy(&out[at], &value, sizeof value);  // little-endian host, as the files
}

}  // namespace

void write_driver(const std::string& path, uint32_t base, uint32_t total, std::vector<sector_run> runs,
                  const char* description) {
  FlashAlgorithm algo{};
  algo.version = 0x00300030;
  std::strncpy(algo.description, description, sizeof algo.description - 1);
  algo.deviceInfo.type = 1;
  algo.deviceInfo.baseAddr = base;
  algo.deviceInfo.totalSize = total;
  algo.deviceInfo.pageSize = 1024;
  algo.deviceInfo.initialVal = 0xFF;
  size_t i = 0;
  for (; i < runs.size() && i + 1 < FLASH_MAX_SECTORS; ++i) algo.deviceInfo.sectors[i] = {runs[i].size, runs[i].addr};
  for (; i < FLASH_MAX_SECTORS; ++i) algo.deviceInfo.sectors[i] = {FLASH_SECTOR_END, FLASH_SECTOR_END};
  algo.timeoutComm = 100;
  algo.timeoutProg = 500;
  algo.timeoutEraseSector = 500;
  algo.timeoutEraseChip = 5000;

  // ELF32 little-endian: header, .driver_info, .shstrtab, section headers.
  const char names[] = "\0.driver_info\0.shstrtab";
  const uint32_t infoOff = 52;
  const uint32_t strOff = infoOff + sizeof algo;
  const uint32_t shOff = (strOff + sizeof names + 3) & ~3u;
  std::string f(shOff + 3 * 40, '\0');
  const unsigned char ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(&f[0], ident, sizeof ident);
  put<uint16_t>(f, 16, 2);   // ET_EXEC
  put<uint16_t>(f, 18, 40);  // EM_ARM
  put<uint32_t>(f, 20, 1);
  put<uint32_t>(f, 32, shOff);
  put<uint16_t>(f, 40, 52);
  put<uint16_t>(f, 42, 32);
  put<uint16_t>(f, 46, 40);
  put<uint16_t>(f, 48, 3);
  put<uint16_t>(f, 50, 2);
  std::memcpy(&f[infoOff], &algo, sizeof algo);
  std::memcpy(&f[strOff], names, sizeof names);
  const size_t s1 = shOff + 40, s2 = shOff + 80;
  put<uint32_t>(f, s1 + 0, 1);  // ".driver_info"
  put<uint32_t>(f, s1 + 4, 1);  // SHT_PROGBITS
  put<uint32_t>(f, s1 + 8, 2);  // SHF_ALLOC
  put<uint32_t>(f, s1 + 16, infoOff);
  put<uint32_t>(f, s1 + 20, sizeof algo);
  put<uint32_t>(f, s1 + 32, 4);
  put<uint32_t>(f, s2 + 0, 14);  // ".shstrtab"
  put<uint32_t>(f, s2 + 4, 3);   // SHT_STRTAB
  put<uint32_t>(f, s2 + 16, strOff);
  put<uint32_t>(f, s2 + 20, sizeof names);
  put<uint32_t>(f, s2 + 32, 1);
  write_file(path, f);
}

namespace {

std::string debugger(const char* arch, bool jtag, const char* swdId) {
  std::string x = "<?xml version=\"1.0\" ?>\n<Debugger>\n <Debug>\n  <Arch>" + std::string(arch) + "</Arch>\n";
  x += "  <SWD support=\"true\"><ExpectedID>" + std::string(swdId) + "</ExpectedID></SWD>\n";
  if (jtag)
    x += "  <JTAG support=\"true\"><TAP name=\"arm\" irLen=\"4\" irIDCode=\"0x0E\" select=\"true\">"
         "<ExpectedID>0x4BA00477</ExpectedID></TAP></JTAG>\n";
  else
    x += "  <JTAG support=\"false\"/>\n";
  x += "  <Reset><HwReset support=\"true\"/><SoftSysReset support=\"true\" select=\"true\"/>"
       "<SoftVectReset support=\"true\"/></Reset>\n"
       "  <SystemResetClkFreq>50000000</SystemResetClkFreq>\n </Debug>\n"
       " <MemMap><Block name=\"ppb\" addr=\"0xE0000000\" size=\"0x100000\" read=\"true\" write=\"true\" "
       "execute=\"false\"/></MemMap>\n</Debugger>\n";
  return x;
}

std::string chip(const char* name, const char* core, const std::vector<std::string>& loaders) {
  std::string x = "<?xml version=\"1.0\" ?>\n<Device>\n <Name>" + std::string(name) +
                  "</Name>\n <Vendor>Sim</Vendor>\n <Family>Sim</Family>\n"
                  " <DebugSetting>$TOOLKIT_CONFIG_DIR$/debuggers/" + core + ".xml</DebugSetting>\n"
                  " <Flash><Block name=\"flash\" addr=\"0x0\" size=\"0x18000\" read=\"true\" write=\"false\" "
                  "execute=\"true\"/></Flash>\n"
                  " <Ram><Block name=\"sram\" addr=\"0x20000000\" size=\"0x8000\" read=\"true\" write=\"true\" "
                  "execute=\"true\"/></Ram>\n";
  if (!loaders.empty()) {
    x += " <FlashLoader>";
    for (const std::string& l : loaders) x += "<loader>$TOOLKIT_FLASH_DIR$/" + l + "</loader>";
    x += "</FlashLoader>\n";
  }
  return x + "</Device>\n";
}

}  // namespace

void make_install(const std::string& dir, bool logprop) {
  write_file(dir + "/global.xml", "<?xml version=\"1.0\" ?>\n<GlobalConfig>\n <TOOLKIT_DIR>" + dir +
                                      "</TOOLKIT_DIR>\n <TOOLKIT_CONFIG_DIR>" + dir +
                                      "/config</TOOLKIT_CONFIG_DIR>\n <TOOLKIT_FLASH_DIR>" + dir +
                                      "/flash</TOOLKIT_FLASH_DIR>\n</GlobalConfig>\n");
  const std::string cfg = dir + "/config";
  write_file(cfg + "/debuggers/Cortex-M3.xml", debugger("Cortex-M3", true, "0x2BA01477"));
  write_file(cfg + "/debuggers/Cortex-M0.xml", debugger("Cortex-M0", false, "0x0BB11477"));
  write_driver(dir + "/flash/sim96.elf", 0, 96 * 1024, {{1024, 0}});
  write_driver(dir + "/flash/sim64.elf", 0, 64 * 1024, {{1024, 0}});
  write_driver(dir + "/flash/sim32.elf", 0, 32 * 1024, {{1024, 0}});
  write_driver(dir + "/flash/big.elf", 0, 1024 * 1024, {{1024, 0}});
  write_file(cfg + "/devices/Sim/SIM-M3.xml", chip("SIM-M3", "Cortex-M3", {"sim96.elf"}));
  write_file(cfg + "/devices/Sim/SIM-3LDR.xml", chip("SIM-3LDR", "Cortex-M3", {"sim96.elf", "sim64.elf", "sim32.elf"}));
  write_file(cfg + "/devices/Sim/SIM-M0.xml", chip("SIM-M0", "Cortex-M0", {"sim96.elf"}));
  write_file(cfg + "/devices/Sim/SIM-BIG.xml", chip("SIM-BIG", "Cortex-M3", {"big.elf"}));
  write_file(cfg + "/devices/Sim/SIM-BADLDR.xml", chip("SIM-BADLDR", "Cortex-M3", {"missing.elf"}));
  write_file(cfg + "/devices/Other/SIM-NODRV.xml", chip("SIM-NODRV", "Cortex-M3", {}));
  if (logprop)
    write_file(dir + "/logprop",
               "log4cplus.rootLogger=TRACE, F\n"
               "log4cplus.appender.F=log4cplus::FileAppender\n"
               "log4cplus.appender.F.File=" + dir + "/zuflash.log\n"
               "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
               "log4cplus.appender.F.layout.ConversionPattern=%-5p [%x] %m%n\n");
}

std::string install_program(const std::string& dir) {
  const std::string from = std::string(TARVEX_BIN_DIR) + "/zuflash";
  const std::string to = dir + "/zuflash";
  fs::remove(to);
  if (link(from.c_str(), to.c_str()) != 0) fs::copy_file(from, to);
  return to;
}

result run(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env, int timeoutMs,
           const std::vector<std::string>& unset, const std::string& cwd) {
  static std::atomic<int> serial{0};
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  // Each run has its own instance-mark namespace unless the test names one.
  const std::string ownNs = "zufix-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  vars["TARVEX_INSTANCE_NS"] = ownNs;
  for (const auto& [k, v] : env) vars[k] = v;
  for (const std::string& k : unset) vars.erase(k);
  std::vector<std::string> envText;
  for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);

  result r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool killed = false;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  if (env.count("TARVEX_INSTANCE_NS") == 0) remove_instance_files(ownNs);
  return r;
}

void remove_instance_files(const std::string& ns) {
  const char* was = std::getenv("TARVEX_INSTANCE_NS");
  const std::string saved = was != nullptr ? was : "";
  setenv("TARVEX_INSTANCE_NS", ns.c_str(), 1);
  unlink(platform::instance_lock_path(ZUFLASH_INSTANCE_MARK).c_str());
  unlink(platform::instance_socket_path(ZUFLASH_INSTANCE_MARK).c_str());
  if (was != nullptr)
    setenv("TARVEX_INSTANCE_NS", saved.c_str(), 1);
  else
    unsetenv("TARVEX_INSTANCE_NS");
}

}  // namespace zufix
