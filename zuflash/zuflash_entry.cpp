#include "zuflash/zuflash_entry.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "utility/Log.h"
#include "zuflash/command_line.h"
#include "zuflash/console_output.h"
#include "zuflash/device_context.h"
#include "zuflash/error_cause.h"
#include "zuflash/launch_gui.h"

void init_install_dir() { platform::init_install_dir_from_program(); }

void print_last_error() {
  const char* text = last_error_text();
  print_error("Error occurs:%s\n", text != nullptr ? text : "");
  if (const std::string cause = error_cause_line(); !cause.empty()) print_error("%s\n", cause.c_str());
  if (adapter_access_denied()) {
    print_error("Cause: permission denied on the adapter's USB device (see \"USB adapters on Linux\" in zuflash(1) or in the README)\n");
    adapter_note_access_denied(false);
  }
  last_error = 0;
}

int refuse_second_start() {
  print_error("There is already an instance running.\n");
  // The running dialog shows the message box and comes to the front itself.
  if (platform::display_available()) platform::instance_notify(ZUFLASH_INSTANCE_MARK, ZUFLASH_RAISE_REQUEST);
  return 1;
}

namespace {

// How long a dialog process may take to come up before it is left to itself.
constexpr int GUI_START_WAIT_MS = 60000;

// Starts the dialog process and waits until it is up (0) or has ended without
// coming up (1, its reason on standard error).
int relaunch_gui() {
  int status = -1;
  const pid_t pid = platform::relaunch_with_gui(&status);
  if (pid < 0) {
    print_error("run zuflash gui failed (%d)\n", errno);
    return 1;
  }
  std::string said;
  for (;;) {
    pollfd p{status, POLLIN, 0};
    const int ready = poll(&p, 1, GUI_START_WAIT_MS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      close(status);
      return 0;  // still starting: it runs on by itself
    }
    char buf[512];
    const ssize_t n = read(status, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  close(status);
  if (said.find(GUI_STARTED_MARK) != std::string::npos) return 0;
  int code = 0;
  while (waitpid(pid, &code, 0) < 0 && errno == EINTR) {
  }
  if (!said.empty()) {
    print_error("%s%s", said.c_str(), said.back() == '\n' ? "" : "\n");
  } else {
    print_error("run zuflash gui failed (%d)\n",
                WIFEXITED(code) ? WEXITSTATUS(code) : WIFSIGNALED(code) ? 128 + WTERMSIG(code) : code);
  }
  return 1;
}

}  // namespace

int zuflash_main(int argc, char* argv[]) {
  // The GUI, when it runs, holds the instance mark; nothing else may run beside it,
  // neither a console command nor a second GUI.
  if (platform::instance_running(ZUFLASH_INSTANCE_MARK)) return refuse_second_start();
  init_install_dir();

  if (argc <= 1) return relaunch_gui();

  log_setup();
  log_install_library_sink();
  context_init();

  command_id cmd = CMD_NONE;
  int exitCode = 0;
  const parse_status st = parse_command_line(argc, argv, &cmd, &exitCode);
  if (st == PARSE_END) {
    context_release();
    return exitCode;
  }
  if (st == PARSE_FAILED) {
    print_last_error();
    context_release();
    return 1;
  }
  // A command that left an error raised has not succeeded, whatever it returned.
  if (run_command(cmd) != 0 && last_error == 0) {
    context_release();
    return 0;
  }
  print_last_error();
  context_release();
  return 1;
}
