#include "zuflash/command_line.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "lowlevel/adapter/variant.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "utility/version.h"
#include "zuflash/console_output.h"
#include "zuflash/console_progress.h"
#include "zuflash/device_context.h"
#include "zuflash/flash_image.h"
#include "zuflash/flash_operations.h"
#include "zuflash/launch_gui.h"
#include "lowlevel/fileio/whole_number.h"

const command_row command_table[] = {
    {"help", CMD_HELP},
    {"erase", CMD_ERASE},
    {"program", CMD_PROGRAM},
    {"verify", CMD_VERIFY},
    {"blankcheck", CMD_BLANKCHECK},
    {nullptr, CMD_NONE},
};

namespace {

constexpr option kNoneOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"gui", no_argument, nullptr, 'g'},
    {nullptr, 0, nullptr, 0},
};
constexpr option kHelpOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
constexpr option kEraseOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"driver", required_argument, nullptr, 'd'},
    {"erase", required_argument, nullptr, 'e'},
    {"adapter-name", required_argument, nullptr, 'a'},
    {"adapter-clk", required_argument, nullptr, 'c'},
    {"port", required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};
constexpr option kProgramOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"driver", required_argument, nullptr, 'd'},
    {"erase", required_argument, nullptr, 'e'},
    {"verify", required_argument, nullptr, 'v'},
    {"postrun", required_argument, nullptr, 'r'},
    {"offset", required_argument, nullptr, 'o'},
    {"adapter-name", required_argument, nullptr, 'a'},
    {"adapter-clk", required_argument, nullptr, 'c'},
    {"port", required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};
constexpr option kVerifyOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"driver", required_argument, nullptr, 'd'},
    {"offset", required_argument, nullptr, 'o'},
    {"adapter-name", required_argument, nullptr, 'a'},
    {"adapter-clk", required_argument, nullptr, 'c'},
    {"port", required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};
constexpr option kBlankcheckOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"driver", required_argument, nullptr, 'd'},
    {"adapter-name", required_argument, nullptr, 'a'},
    {"adapter-clk", required_argument, nullptr, 'c'},
    {"port", required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

struct command_options {
  const char* shortOptions;
  const option* longOptions;
};

command_options options_of(command_id cmd) {
  switch (cmd) {
    case CMD_HELP: return {"hV", kHelpOptions};
    case CMD_ERASE: return {"hVd:e:a:c:p:", kEraseOptions};
    case CMD_PROGRAM: return {"hVd:e:v:r:o:a:c:p:", kProgramOptions};
    case CMD_VERIFY: return {"hVd:o:a:c:p:", kVerifyOptions};
    case CMD_BLANKCHECK: return {"hVd:a:c:p:", kBlankcheckOptions};
    default: return {"hVg", kNoneOptions};
  }
}

// How many words follow the command word: CPU (and FILE), or help's topic.
int words_taken(command_id cmd) {
  switch (cmd) {
    case CMD_PROGRAM:
    case CMD_VERIFY: return 2;
    case CMD_HELP:
    case CMD_ERASE:
    case CMD_BLANKCHECK: return 1;
    default: return 0;
  }
}

// What the options gave beyond the context itself.
struct parse_state {
  std::vector<std::string> drivers;  // "-d" paths in the order given
  bool offsetGiven = false;
  uint32_t offset = 0xFFFFFFFFu;
};

// "true" 1, "false" 0, any other word -1. Words compare exactly.
int read_true_false(const char* text) {
  if (std::strcmp(text, "true") == 0) return 1;
  if (std::strcmp(text, "false") == 0) return 0;
  return -1;
}

const char kHelpUsage[] = "\nUsage: zuflash help [TOPIC] [OPTION]... \n";

const char kCommonHelp[] =
    "-d    --driver=FILE     Specify the driver file path. \n"
    "                        Not with -a Mar-Lin: that adapter has its own.\n"
    "-a    --adapter-name=ADAPTER \n"
    "                        Optional.Specify the USB Adapter.Default is ZulinkEx.\n"
    "-c    --adapter-clk=Freq \n"
    "                        Optional.Specify the USB Adapter Max Clock(HZ).\n"
    "-p    --port=PORT       Optional.Specify the Debug Port to use.\n"
    "                        port option can be SWD/JTAG. \"SWD\" is Default.\n";

const char kOffsetHelp[] =
    "-o    --offset=ADDR     Optional.Specify the offset sector index.\n"
    "                        Default is 0.\n";

const char kProgramHelp[] =
    "-e    --erase=OPTION    Optional.Specify the erase option.\n"
    "                        erase option can be all/affected/nothing,\n"
    "                        \"all\" is default.\n"
    "-v    --verify=OPTION   Optional. true/false, \"true\" is default.\n"
    "                        With false, the flash is not read back; a write\n"
    "                        that the adapter dropped still fails the command.\n"
    "-r    --postrun=OPTION  Optional. true/false, \"true\" is default.\n";

const char kUsage[] =
    "Tarvex Cortex Mx Flash Programmer(zuflash) (version %s) \n"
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
    "Support Devices:%s\n";

// The part of a name before its last '.', or the whole name.
std::string without_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void list_folder(const std::filesystem::path& folder, std::string& text, int& count) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // The listing order of a folder is the file system's; sort it so the text is stable.
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& e : entries) {
    const std::string name = e.path().filename().string();
    std::error_code sec;
    if (e.is_symlink(sec) && e.is_directory(sec)) continue;  // no endless descent through links
    if (e.is_directory(sec)) {
      text += "\n <" + without_extension(name) + ">";
      count = 0;
      list_folder(e.path(), text, count);
      continue;
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    if (strcasecmp(name.c_str() + dot + 1, "xml") != 0) continue;
    if (count % 4 == 0) text += "\n";
    text += " \t" + name.substr(0, dot);
    ++count;
  }
}

// The adapter table's name for `name`: the usage lists Amontec's adapter as
// "JTAGkey", which this program's table and registries know by a longer name.
const char* adapter_name(const char* name) {
  return std::strcmp(name, "JTAGkey") == 0 ? variant_current().amontecName : name;
}

// What one option letter leaves to the parse.
enum option_result {
  OPTION_FAILED = 0,   // the reason is in last_error
  OPTION_OK = 1,       // go on
  OPTION_END = 2,      // help, version or the GUI ran: end with *exitCode
  OPTION_REFUSED = 3,  // a word the option does not know: its reason raised or printed, the usage follows
};

// The operations of parse_command_line's step 3, for one option letter.
option_result apply_option(int letter, command_id cmd, parse_state& st, const char* program, int* exitCode) {
  device_context& ctx = zuflash_context;
  switch (letter) {
    case 'h':
      *exitCode = print_command_help(cmd);
      return OPTION_END;
    case 'V':
      print_version();
      *exitCode = 0;
      return OPTION_END;
    case 'g':
      *exitCode = launch_gui();
      return OPTION_END;
    case 'd':
      if (st.drivers.size() >= CONTEXT_MAX_DRIVERS) {
        error_raise(ERR_NO_MORE_DRIVER);
        return OPTION_FAILED;
      }
      if (std::strlen(optarg) >= CONTEXT_PATH_SIZE) {  // a path the driver list cannot hold
        error_raise(ERR_DRIVER_OPEN);
        return OPTION_FAILED;
      }
      st.drivers.emplace_back(optarg);
      return OPTION_OK;
    case 'e':
      if (std::strcmp(optarg, "nothing") == 0) {
        if (cmd == CMD_ERASE) {
          error_raise(ERR_ERASE_OPTION);
          return OPTION_FAILED;
        }
        ctx.autoErase = 0;
      } else if (std::strcmp(optarg, "all") == 0) {
        ctx.autoErase = 1;
        ctx.eraseType = ERASE_CHIP;
      } else if (std::strcmp(optarg, "affected") == 0) {
        ctx.autoErase = 1;
        ctx.eraseType = ERASE_AFFECTED;
      } else {
        error_raise(ERR_ERASE_OPTION);
        return OPTION_REFUSED;
      }
      return OPTION_OK;
    case 'v':
    case 'r': {
      // Only the two words count: "True" or "1" turning verify off unasked is no answer.
      const int on = read_true_false(optarg);
      if (on < 0) {
        print_error("%s: invalid argument '%s' for '--%s'; valid arguments are 'true' and 'false'\n", program,
                    optarg, letter == 'v' ? "verify" : "postrun");
        return OPTION_REFUSED;
      }
      (letter == 'v' ? ctx.autoVerify : ctx.postRun) = static_cast<uint32_t>(on);
      return OPTION_OK;
    }
    case 'o':
      if (!read_whole_u32(optarg, &st.offset)) {
        error_raise(ERR_PROGRAM_OFFSET);
        return OPTION_FAILED;
      }
      st.offsetGiven = true;
      return OPTION_OK;
    case 'a':
      if (context_setAdapter(adapter_name(optarg)) == 0) {
        error_raise(ERR_INVALID_ADAPTER_NAME);
        return OPTION_FAILED;
      }
      return OPTION_OK;
    case 'c': {
      uint32_t clock = 0;
      if (!read_whole_u32(optarg, &clock) || clock == 0) {
        error_raise(ERR_INVALID_ADAPTER_CLOCK);
        return OPTION_FAILED;
      }
      ctx.setting.clock = clock;
      return OPTION_OK;
    }
    case 'p': {
      int ok = 0;
      if (std::strcmp(optarg, "SWD") == 0) {
        ok = context_setPort(PORT_SWD);
      } else if (std::strcmp(optarg, "JTAG") == 0) {
        ok = context_setPort(PORT_JTAG);
      } else {
        error_raise(ERR_INVALID_PORT);
        return OPTION_REFUSED;
      }
      if (ok == 0) {
        error_raise(ERR_INVALID_PORT);
        return OPTION_FAILED;
      }
      return OPTION_OK;
    }
    default:
      // getopt_long has said what it does not know (an unrecognised option, or one
      // whose argument is missing): a command line with an error runs nothing.
      return OPTION_REFUSED;
  }
}

// Steps 5 to 7 for the operation commands.
int apply_positionals(command_id cmd, const char* cpu, const char* file, const parse_state& st) {
  device_context& ctx = zuflash_context;
  if (context_setDevice(cpu) == 0) {
    error_raise(ERR_NO_PROCESSOR);
    return 0;
  }
  if (cmd == CMD_PROGRAM || cmd == CMD_VERIFY) {
    if (file == nullptr) {
      error_raise(ERR_NO_IMAGE_FILE);
      return 0;
    }
    const char* ext = file_extension(file);
    if (ext != nullptr && (std::strcmp(ext, ".elf") == 0 || std::strcmp(ext, ".ELF") == 0)) {
      ctx.dataType = 1;
    } else if (ext != nullptr && (std::strcmp(ext, ".bin") == 0 || std::strcmp(ext, ".BIN") == 0)) {
      ctx.dataType = 0;
    } else {
      error_raise(ERR_IMAGE_TYPE);
      return 0;
    }
    if (context_setImage(file) == 0) return 0;
  }
  if (cmd == CMD_BLANKCHECK) {
    static uint32_t all[CONTEXT_SELECT_SIZE];
    std::fill(std::begin(all), std::end(all), 1u);
    context_setSelection(ctx.currentDriver, all, CONTEXT_SELECT_SIZE);
  }
  if (!st.drivers.empty()) {
    // The drivers named here replace the device's own: one of those that could not
    // be read is no reason any more, neither to refuse the run nor to fail it after.
    if (ctx.loaderError != 0 && last_error == ctx.loaderError) error_clear();
    context_driversChosen();
    while (context_driverCount() > 0) context_removeDriver(0);
    for (const std::string& d : st.drivers)
      if (context_addDriver(d.c_str()) == 0) return 0;
    ctx.currentDriver = 0;
  }
  if (st.offsetGiven) {
    if (st.offset > context_sectorCount(ctx.currentDriver)) {
      error_raise(ERR_PROGRAM_OFFSET);
      return 0;
    }
    ctx.programOffset = st.offset;
  }
  return 1;
}

}  // namespace

command_id command_lookup(const char* word) {
  if (word == nullptr) return CMD_NONE;
  for (const command_row* r = command_table; r->word != nullptr; ++r)
    if (std::strcmp(r->word, word) == 0) return r->id;
  return CMD_UNKNOWN;
}

parse_status parse_command_line(int argc, char* argv[], command_id* cmd, int* exitCode) {
  *exitCode = 0;
  const char* word = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') {
      word = argv[i];
      break;
    }
  }
  const command_id id = command_lookup(word);
  if (id == CMD_UNKNOWN) {
    print_error("\n Unkown basic command:%s", word);
    *exitCode = print_usage(1);
    return PARSE_END;
  }

  const command_options opts = options_of(id);
  parse_state st;
  optind = 0;  // full restart of getopt, so that a process may parse more than once
  for (;;) {
    const int letter = getopt_long(argc, argv, opts.shortOptions, opts.longOptions, nullptr);
    if (letter == -1) break;
    const option_result r = apply_option(letter, id, st, argv[0], exitCode);
    if (r == OPTION_END) return PARSE_END;
    if (r == OPTION_FAILED) return PARSE_FAILED;
    if (r == OPTION_REFUSED) {
      // The reason first (getopt's own message, or the code raised), then the usage;
      // the process ends with 1 before any adapter is opened.
      print_command_help(id);
      if (last_error != 0) return PARSE_FAILED;
      *exitCode = 1;
      return PARSE_END;
    }
  }

  // After the permutation the command word stands at optind; CPU and FILE follow it.
  const int first = optind + 1;
  const char* cpu = first < argc ? argv[first] : nullptr;
  const char* file = first + 1 < argc ? argv[first + 1] : nullptr;

  // A word the command does not take is a mistake to point out, not to pass
  // over: "erase CPU a.bin" would erase the chip, "program CPU a.bin b.bin"
  // program a.bin alone.
  if (first + words_taken(id) < argc) {
    print_error("%s: unexpected argument '%s'\n", argv[0], argv[first + words_taken(id)]);
    print_command_help(id);
    *exitCode = 1;
    return PARSE_END;
  }
  // The partner's adapter brings its own flash algorithms: a driver named for it
  // would change nothing that is written.
  if (!st.drivers.empty() && strcasecmp(zuflash_context.setting.adapterName, "Mar-Lin") == 0) {
    print_error("%s: '--driver' cannot be used with the Mar-Lin adapter, which brings its own flash algorithms\n",
                argv[0]);
    print_command_help(id);
    *exitCode = 1;
    return PARSE_END;
  }

  switch (id) {
    case CMD_NONE:
      *exitCode = print_usage(0);
      return PARSE_END;
    case CMD_HELP:
      if (cpu != nullptr) {
        const command_id topic = command_lookup(cpu);
        if (topic == CMD_UNKNOWN) {
          print_error("Invalid basic command!\n");
          *exitCode = print_usage(1);
        } else {
          *exitCode = print_command_help(topic);
        }
      } else {
        print_out("%s", kHelpUsage);
        *exitCode = 0;
      }
      return PARSE_END;
    default:
      if (apply_positionals(id, cpu, file, st) == 0) return PARSE_FAILED;
      break;
  }
  *cmd = id;
  return PARSE_OK;
}

int run_command(command_id cmd) {
  switch (cmd) {
    case CMD_ERASE: return zuflash_erase(&console_progress);
    case CMD_PROGRAM: return zuflash_program(&console_progress);
    case CMD_VERIFY: return zuflash_verify(&console_progress);
    case CMD_BLANKCHECK: return zuflash_blankcheck(&console_progress);
    default: return 1;
  }
}

void list_devices(const std::string& folder, std::string& text) {
  int count = 0;
  list_folder(folder, text, count);
}

int print_usage(int exitCode) {
  if (config_loadGlobal() == 0) error_raise(ERR_GLOBAL_CONFIG);
  std::string devices;
  // Without a configured folder there is nothing to list (and no root folder to walk).
  if (config_get()->configDir[0] != '\0') list_devices(std::string(config_get()->configDir) + "/devices/", devices);
  print_out(kUsage, ZUFLASH_VERSION, devices.c_str());
  return exitCode;
}

int print_command_help(command_id cmd) {
  switch (cmd) {
    case CMD_HELP:
      print_out("%s", kHelpUsage);
      return 0;
    case CMD_ERASE:
      print_out("\nUsage: zuflash erase CPU [OPTION]... \n%s", kCommonHelp);
      return 0;
    case CMD_PROGRAM:
      print_out("\nUsage:zuflash program CPU FILE [OPTION]... \n%s%s%s", kCommonHelp, kProgramHelp, kOffsetHelp);
      return 0;
    case CMD_VERIFY:
      print_out("\nUsage:zuflash verify CPU FILE [OPTION]... \n%s%s", kCommonHelp, kOffsetHelp);
      return 0;
    case CMD_BLANKCHECK:
      print_out("\nUsage: zuflash blankcheck CPU [OPTION]... \n%s", kCommonHelp);
      return 0;
    default:
      return print_usage(0);
  }
}

void print_version() {
  print_out("\nTarvex Cortex Mx Flash Programmer(zuflash) (version %s) \n\n", ZUFLASH_VERSION);
  print_out("Erases, programs and verifies the flash of Cortex-M0/M3 chips through USB debug adapters.\n");
  print_out("This is free software\n");
}
