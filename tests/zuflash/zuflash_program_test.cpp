// The real program as a process: its texts, exit codes, instance rule, GUI re-launch
// and log set-up, in a temporary installation.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "fixture.h"
#include "platform/instance.h"
#include "zuflash/launch_gui.h"

namespace {

const char kUsageHead[] =
    "Tarvex Cortex Mx Flash Programmer(zuflash) (version 1.3.5) \n"
    "\n"
    "basic commands:\n"
    "erase            Erase the flash device.\n"
    "program          Program a bin file into the flash device. \n"
    "verify           Verify  a bin file. \n"
    "blankcheck       Do blank check. \n"
    "help             Show help for the basic command that you specify.\n"
    "\n"
    "use zuflash help [COMMAND] to show details of the basic command.\n"
    "\n"
    "options:\n"
    "-h --help        Display help and exit. \n"
    "-V --version     Output version information and exit.\n"
    "\n"
    "Support Adapter: \n"
    "              Tarvex:\t\tZulinkEx,Zulink\n"
    "              Olimex:\t\tOlimex-OpenOCD\n"
    "              TI:\t\tStellaris-ICDI\n"
    "              KrisTech:\t\tKT-Link\n"
    "              NGX:\t\tNGX-USB-JTAG\n"
    "              Micromint:\tpicoJTAG\n"
    "              Amontec:\t\tJTAGkey\n"
    "              Tessaro:\t\tMar-Lin\n"
    "\n"
    "Support Devices:";

// The fixture database, folders and files in name order, four chips to a line.
const char kFixtureDevices[] =
    "\n <Other>\n \tSIM-NODRV"
    "\n <Sim>\n \tSIM-3LDR \tSIM-BADLDR \tSIM-BIG \tSIM-M0\n \tSIM-M3\n";

const char kCommonHelp[] =
    "-d    --driver=FILE     Specify the driver file path. \n"
    "                        Not with -a Mar-Lin: that adapter has its own.\n"
    "-a    --adapter-name=ADAPTER \n"
    "                        Optional.Specify the USB Adapter.Default is ZulinkEx.\n"
    "-c    --adapter-clk=Freq \n"
    "                        Optional.Specify the USB Adapter Max Clock(HZ).\n"
    "-p    --port=PORT       Optional.Specify the Debug Port to use.\n"
    "                        port option can be SWD/JTAG. \"SWD\" is Default.\n";

class ZuflashProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(zufix::temp_dir("program"));
    zufix::make_install(*dir_);
    zufix::write_file(*dir_ + "/image.bin", std::string(1001, 'x'));
    program_ = new std::string(zufix::install_program(*dir_));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete program_;
  }
  static zufix::result zuflash(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return zufix::run(*program_, args, env);
  }
  static std::string* dir_;
  static std::string* program_;
};
std::string* ZuflashProgram::dir_ = nullptr;
std::string* ZuflashProgram::program_ = nullptr;

TEST_F(ZuflashProgram, UsageListsTheDatabaseChips) {
  for (const char* arg : {"-h", "--help"}) {
    const zufix::result r = zuflash({arg});
    EXPECT_EQ(r.exitCode, 0) << arg;
    EXPECT_EQ(r.out, std::string(kUsageHead) + kFixtureDevices) << arg;
    EXPECT_EQ(r.err, "") << arg;
  }
}

TEST_F(ZuflashProgram, HelpAndVersionTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string program = std::string("\nUsage:zuflash program CPU FILE [OPTION]... \n") + kCommonHelp +
                              "-e    --erase=OPTION    Optional.Specify the erase option.\n"
                              "                        erase option can be all/affected/nothing,\n"
                              "                        \"all\" is default.\n"
                              "-v    --verify=OPTION   Optional. true/false, \"true\" is default.\n"
                              "                        With false, the flash is not read back; a write\n"
                              "                        that the adapter dropped still fails the command.\n"
                              "-r    --postrun=OPTION  Optional. true/false, \"true\" is default.\n"
                              "-o    --offset=ADDR     Optional.Specify the offset sector index.\n"
                              "                        Default is 0.\n";
  const std::string verify = std::string("\nUsage:zuflash verify CPU FILE [OPTION]... \n") + kCommonHelp +
                             "-o    --offset=ADDR     Optional.Specify the offset sector index.\n"
                             "                        Default is 0.\n";
  const Case cases[] = {
      {{"help"}, "\nUsage: zuflash help [TOPIC] [OPTION]... \n"},
      {{"help", "help"}, "\nUsage: zuflash help [TOPIC] [OPTION]... \n"},
      {{"help", "program"}, program},
      {{"program", "--help"}, program},
      {{"help", "verify"}, verify},
      {{"help", "erase"}, std::string("\nUsage: zuflash erase CPU [OPTION]... \n") + kCommonHelp},
      {{"erase", "-h"}, std::string("\nUsage: zuflash erase CPU [OPTION]... \n") + kCommonHelp},
      {{"help", "blankcheck"}, std::string("\nUsage: zuflash blankcheck CPU [OPTION]... \n") + kCommonHelp},
  };
  for (const Case& c : cases) {
    const zufix::result r = zuflash(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  for (const char* arg : {"-V", "--version"}) {
    const zufix::result r = zuflash({arg});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("\nTarvex Cortex Mx Flash Programmer(zuflash) (version 1.3.5) \n\n", 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nThis is free software\n")) << r.out;
  }
}

TEST_F(ZuflashProgram, UnknownWordsPrintTheirMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"foo"}, "\n Unkown basic command:foo"},
      // An option's separate argument before the command word is taken for it.
      {{"-d", "drv.elf", "program", "SIM-M3", "image.bin"}, "\n Unkown basic command:drv.elf"},
      {{"help", "foo"}, "Invalid basic command!\n"},
  };
  for (const Case& c : cases) {
    const zufix::result r = zuflash(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, std::string(kUsageHead) + kFixtureDevices);
  }
}

TEST_F(ZuflashProgram, FailuresPrintTheFirstErrorAndExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"erase", "NOSUCHCHIP"}, "Error occurs:Device XML file not find\n"},
      {{"erase"}, "Error occurs:No support processor is specified\n"},
      {{"program", "SIM-M3"}, "Error occurs:No target image file is specified\n"},
      {{"program", "SIM-M3", "image.hex"}, "Error occurs:Can not support Image file type\n"},
      {{"program", "SIM-M3", "missing.bin"}, "Error occurs:Unknow Error\n"},
      {{"erase", "SIM-M3", "-e", "nothing"}, "Error occurs:Invaild erase option\n"},
      {{"erase", "SIM-M3", "-c", "0"}, "Error occurs:Invalid adapter clock\n"},
      {{"erase", "SIM-M3", "-a", "Nobody"}, "Error occurs:Invalid adapter name\n"},
      {{"erase", "SIM-M3", "-a", "Zulink", "-p", "SWD"}, "Error occurs:Invalid port\n"},
      {{"program", "SIM-M3", *dir_ + "/image.bin", "-o", "97"},
       "Error occurs:Invaild program offset,must be integer multiple of the page size\n"},
  };
  for (const Case& c : cases) {
    const zufix::result r = zufix::run(*program_, c.args, {}, 20000);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ZuflashProgram, EveryAdapterTheUsageListsIsAccepted) {
  // The names after each vendor in the usage, comma-separated.
  const std::string usage = zuflash({"-h"}).out;
  const size_t from = usage.find("Support Adapter: \n"), to = usage.find("\n\n", from);
  ASSERT_NE(from, std::string::npos);
  std::vector<std::string> names;
  std::istringstream lines(usage.substr(from, to - from));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream list(line.substr(line.rfind('\t') + 1));
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  }
  ASSERT_EQ(names.size(), 9u);
  for (const std::string& name : names) {
    // The adapter is taken; the parse goes on to the chip, which does not exist.
    const zufix::result r = zuflash({"erase", "NOSUCHCHIP", "-a", name});
    EXPECT_EQ(r.err, "Error occurs:Device XML file not find\n") << name;
  }
}

TEST_F(ZuflashProgram, ParsedOperationGoesOnToConnect) {
  // The command is parsed and its device chosen in full; the operation then fails
  // at the connection, since this installation has no adapter plug-in.
  const zufix::result r = zuflash({"program", "SIM-M3", *dir_ + "/image.bin", "-o", "96"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error occurs:Could not load the dependent dll\n");
}

TEST_F(ZuflashProgram, RunningGuiRefusesEveryOtherStart) {
  const std::string ns = "zuflash-mark-" + std::to_string(getpid());
  setenv("TARVEX_INSTANCE_NS", ns.c_str(), 1);
  platform::InstanceLock gui;
  ASSERT_TRUE(gui.acquire(ZUFLASH_INSTANCE_MARK));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help"}, {"--gui"}, {}}) {
    const zufix::result r = zuflash(args, {{"TARVEX_INSTANCE_NS", ns}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "There is already an instance running.\n");
    EXPECT_EQ(r.out, "");
  }
  gui.release();
  unsetenv("TARVEX_INSTANCE_NS");
  EXPECT_EQ(zuflash({"help"}, {{"TARVEX_INSTANCE_NS", ns}}).exitCode, 0);
  zufix::remove_instance_files(ns);
}

TEST_F(ZuflashProgram, StartWithoutArgumentsRelaunchesTheGui) {
  // The started process waits until its dialog process is up or has given up;
  // this installation has no dialog plug-in beside the program, so it says why
  // (once: the dialog process's own standard error is not the console's).
  const zufix::result r = zuflash({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("zuflash: the dialog program is not installed (", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("zuflash_gui.so is missing: install the package tarvex-gui"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("zuflash:", 1), std::string::npos) << r.err;

  const zufix::result gui = zuflash({"--gui"});
  EXPECT_EQ(gui.exitCode, 1);
  EXPECT_EQ(gui.err, r.err);
}

TEST_F(ZuflashProgram, LogSetUpWritesTheBannerInSysInfo) {
  const std::string dir = zufix::temp_dir("logging");
  zufix::make_install(dir);
  const std::string prog = zufix::install_program(dir);
  ASSERT_EQ(zufix::run(prog, {"help"}).exitCode, 0);
  const std::string log = zufix::read_file(dir + "/zuflash.log");
  EXPECT_EQ(log.rfind("INFO  [SysInfo] \n\r========= ZuSoft: 1.3.5 on ", 0), 0u) << log;
  EXPECT_NE(log.find("==========\nINFO  [SysInfo] Install Path: " + dir + "/\n"), std::string::npos) << log;

  // A threshold above INFO writes neither line.
  zufix::write_file(dir + "/logprop", "log4cplus.rootLogger=ERROR, F\n"
                                      "log4cplus.appender.F=log4cplus::FileAppender\n"
                                      "log4cplus.appender.F.File=" + dir + "/quiet.log\n");
  ASSERT_EQ(zufix::run(prog, {"help"}).exitCode, 0);
  EXPECT_EQ(zufix::read_file(dir + "/quiet.log"), "");
}

TEST_F(ZuflashProgram, MissingLogpropKeepsTheConsoleClean) {
  const std::string dir = zufix::temp_dir("nolog");
  zufix::make_install(dir, false);
  const std::string prog = zufix::install_program(dir);
  const zufix::result ok = zufix::run(prog, {"help"});
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.err, "");
  const zufix::result bad = zufix::run(prog, {"erase"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "Error occurs:No support processor is specified\n");
}

// The paths of everything under `dir`, relative to it.
std::vector<std::string> files_under(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    found.push_back(std::filesystem::relative(e.path(), dir).string());
  return found;
}

TEST(ZuflashShipped, LogFileIsInTheUsersCacheFolderOrNowhere) {
  const std::string dir = zufix::temp_dir("log-place");
  zufix::make_install(dir, false);
  const std::string prog = zufix::install_program(dir);
  const std::string shipped = zufix::read_file(std::string(TARVEX_BIN_DIR) + "/logprop");
  const std::string fileKey = "log4cplus.appender.LOGFILE.File=";
  ASSERT_NE(shipped.find(fileKey), std::string::npos);
  const std::string home = dir + "/home", cache = dir + "/cache", work = dir + "/work";
  const std::string older = "${HOME}/.cache/tarvex/zuflash.log";  // the file name of earlier packages
  struct Case {
    std::string file;  // the log file's name in logprop; empty: as shipped
    std::map<std::string, std::string> env;
    std::string log;  // where the log must be; empty: no log file at all
  };
  const Case cases[] = {
      {"", {}, ""},
      {"", {{"HOME", home}}, home + "/.cache/tarvex/zuflash.log"},
      {"", {{"HOME", home}, {"XDG_CACHE_HOME", cache}}, cache + "/tarvex/zuflash.log"},
      {"", {{"XDG_CACHE_HOME", "cache"}}, ""},
      {"", {{"HOME", "home"}}, ""},
      {"", {{"HOME", ""}}, ""},
      {older, {}, ""},
      {older, {{"HOME", home}}, home + "/.cache/tarvex/zuflash.log"},
      {"zuflash.log", {{"HOME", home}}, ""},
      {"${NO_SUCH_VARIABLE}/zuflash.log", {{"HOME", home}}, ""},
  };
  for (const Case& c : cases) {
    std::string prop = shipped;
    if (!c.file.empty()) {
      const size_t at = prop.find(fileKey) + fileKey.size();
      prop.replace(at, prop.find('\n', at) - at, c.file);
    }
    zufix::write_file(dir + "/logprop", prop);
    for (const std::string& d : {home, cache, work}) std::filesystem::remove_all(d);
    std::filesystem::create_directories(work);
    std::vector<std::string> unset;
    for (const char* var : {"HOME", "XDG_CACHE_HOME"})
      if (c.env.count(var) == 0) unset.push_back(var);
    const std::string label = (c.file.empty() ? "shipped" : c.file) + " " + ::testing::PrintToString(c.env);

    const zufix::result r = zufix::run(prog, {"help"}, c.env, 20000, unset, work);
    EXPECT_EQ(r.exitCode, 0) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(files_under(work), std::vector<std::string>{}) << label;
    if (c.log.empty()) {
      EXPECT_FALSE(std::filesystem::exists(home) || std::filesystem::exists(cache)) << label;
    } else {
      EXPECT_NE(zufix::read_file(c.log).find("[SysInfo] Install Path: " + dir + "/\n"), std::string::npos) << label;
    }
  }
}

// Runs `fn` in a child process as user and group `id`; its exit code (-1: it died).
int as_user(uid_t id, const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(100);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ZuflashShipped, ALockHeldByAnotherUserNeverBlocksAUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  // Users of no account, their own to this test process.
  const uid_t other = 200000 + static_cast<uid_t>(getpid() % 100000) * 2, user = other + 1;
  const std::string ns = "other-user-" + std::to_string(getpid());
  const std::string dir = zufix::temp_dir("other-user");
  const std::string home = dir + "/home", otherRun = dir + "/other-run";
  const std::string userTmp = "/tmp/tarvex-" + std::to_string(user);
  const std::string fixedName = "/tmp/" + std::string(ZUFLASH_INSTANCE_MARK) + "." + ns + "." + std::to_string(user) + ".lock";
  std::filesystem::remove_all(userTmp);
  for (const std::string& d : {home, otherRun}) std::filesystem::create_directories(d);
  ASSERT_EQ(chown(home.c_str(), user, user), 0);
  ASSERT_EQ(chmod(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(otherRun.c_str(), other, other), 0);

  // The other user takes every name it can before the user comes: the fixed name
  // in /tmp, the folder /tmp/tarvex-<user> (open to all) and its own runtime
  // folder, each with the lock file inside, and holds the locks.
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(hold[1]);
    if (setgroups(0, nullptr) != 0 || setgid(other) != 0 || setuid(other) != 0) _exit(1);
    umask(0);
    mkdir(userTmp.c_str(), 0777);
    const std::string lockName = std::string(ZUFLASH_INSTANCE_MARK) + "." + ns + ".lock";
    for (const std::string& path : {fixedName, userTmp + "/" + lockName, otherRun + "/" + lockName}) {
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
      if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(2);
    }
    if (write(ready[1], "r", 1) != 1) _exit(3);
    char c;
    while (read(hold[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the other user could not take the names";

  const std::string program = std::string(TARVEX_BIN_DIR) + "/zuflash";
  for (const char* runtime : {static_cast<const char*>(nullptr), otherRun.c_str()}) {
    const int code = as_user(user, [&] {
      setenv("HOME", home.c_str(), 1);
      unsetenv("XDG_CACHE_HOME");
      if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", runtime, 1);
      else unsetenv("XDG_RUNTIME_DIR");
      setenv("TARVEX_INSTANCE_NS", ns.c_str(), 1);
      if (zufix::run(program, {"--version"}, {{"TARVEX_INSTANCE_NS", ns}}).exitCode != 0) return 1;
      platform::InstanceLock mine;
      if (!mine.acquire(ZUFLASH_INSTANCE_MARK)) return 2;
      struct stat st {};
      if (stat(platform::instance_lock_path(ZUFLASH_INSTANCE_MARK).c_str(), &st) != 0 || st.st_uid != user) return 3;
      // The user's own lock still keeps the user's second start out.
      const zufix::result second = zufix::run(program, {"--version"}, {{"TARVEX_INSTANCE_NS", ns}});
      return second.exitCode == 1 && second.err == "There is already an instance running.\n" ? 0 : 4;
    });
    EXPECT_EQ(code, 0) << "XDG_RUNTIME_DIR " << (runtime != nullptr ? runtime : "unset")
                       << " (1: zuflash refused, 2: no lock, 3: lock not the user's, 4: own lock ignored)";
  }
  close(hold[1]);
  waitpid(holder, nullptr, 0);
  std::filesystem::remove_all(userTmp);
  std::filesystem::remove(fixedName);
}

TEST(ZuflashShipped, UsageListsTheShippedChips) {
  const std::string home = zufix::temp_dir("shipped-home");
  const zufix::result r = zufix::run(std::string(TARVEX_BIN_DIR) + "/zuflash", {"help", "x"}, {{"HOME", home}});
  EXPECT_EQ(r.exitCode, 1);
  const size_t list = r.out.find("Support Devices:");
  ASSERT_NE(list, std::string::npos);
  EXPECT_NE(r.out.find(" \tLM3S", list), std::string::npos) << r.out;
}

}  // namespace
