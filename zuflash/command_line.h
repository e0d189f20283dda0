// The console face of zuflash: command words, options, usage, help and version texts.
#pragma once

#include <string>

enum command_id {
  CMD_NONE = 0,  // no command word
  CMD_HELP = 1,
  CMD_ERASE = 2,
  CMD_PROGRAM = 3,
  CMD_VERIFY = 4,
  CMD_BLANKCHECK = 5,
  CMD_UNKNOWN = 6,  // a word without a row
};

struct command_row {
  const char* word;
  command_id id;
};

// Rows in order, ended by a row with a null word. Words compare exactly.
extern const command_row command_table[];

// What parse_command_line leaves to its caller.
enum parse_status {
  PARSE_FAILED = 0,  // the reason is in last_error
  PARSE_OK = 1,      // run the command
  PARSE_END = 2,     // help, version, usage or the GUI ran: end the process with the exit code given
};

command_id command_lookup(const char* word);

// Parses argv into the device context and yields the command. The arguments may be
// permuted (getopt_long). Re-entrant across calls: each call restarts getopt.
parse_status parse_command_line(int argc, char* argv[], command_id* cmd, int* exitCode);

// Runs the command's operation with the console progress; 1/0. Ids without an
// operation give 1.
int run_command(command_id cmd);

// The texts. Each returns the exit code the process ends with after printing.
int print_usage(int exitCode);
int print_command_help(command_id cmd);
void print_version();

// " \t"-separated chip names of the folder tree, "\n <folder>" for each sub-folder.
void list_devices(const std::string& folder, std::string& text);
