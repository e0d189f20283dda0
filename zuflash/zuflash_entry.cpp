#include "zuflash/zuflash_entry.h"

#include <cerrno>
#include <cstring>

#include "lowlevel/errors.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "utility/Log.h"
#include "zuflash/command_line.h"
#include "zuflash/console_output.h"
#include "zuflash/device_context.h"

void init_install_dir() { platform::init_install_dir_from_program(); }

void print_last_error() {
  const char* text = last_error_text();
  print_error("Error occurs:%s\n", text != nullptr ? text : "");
  last_error = 0;
}

const char* file_extension(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr || dot == name) return nullptr;
  return dot;
}

int zuflash_main(int argc, char* argv[]) {
  // The GUI, when it runs, holds the instance mark; nothing else may run beside it,
  // neither a console command nor a second GUI.
  if (platform::instance_running(ZUFLASH_INSTANCE_MARK)) {
    print_error("There is already an instance running.\n");
    return 1;
  }
  init_install_dir();

  if (argc <= 1) {
    if (platform::relaunch_with_gui() < 0) {
      print_error("run zuflash gui failed (%d)\n", errno);
      return 1;
    }
    return 0;
  }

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
  if (run_command(cmd) != 0) {
    context_release();
    return 0;
  }
  print_last_error();
  context_release();
  return 1;
}
