// Test fixtures of the flash programmer: a temporary installation (the program,
// global.xml, a small device database, flash drivers, logprop) and a runner for
// the real program as a separate process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zufix {

// A fresh, empty folder under the test temp folder, unique per test and process.
std::string temp_dir(const std::string& name);

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

// One run of equal sectors of a flash driver: `size` bytes each from offset `addr`.
struct sector_run {
  uint32_t size;
  uint32_t addr;
};

// A flash-driver file (ELF32 holding a .driver_info record) with this geometry.
void write_driver(const std::string& path, uint32_t base, uint32_t total, std::vector<sector_run> runs,
                  const char* description = "sim flash");

// An installation in `dir`: global.xml naming dir/config and dir/flash, the debugger
// files Cortex-M3 (SWD and JTAG) and Cortex-M0 (SWD only), the drivers
//   flash/sim96.elf (96 x 1 KB), flash/sim64.elf (64 x 1 KB), flash/sim32.elf (32 x 1 KB),
//   flash/big.elf (1024 x 1 KB)
// and the chips
//   Sim/SIM-M3 (sim96), Sim/SIM-3LDR (sim96, sim64, sim32), Sim/SIM-M0 (M0, sim96),
//   Sim/SIM-BIG (big), Sim/SIM-BADLDR (a missing driver), Other/SIM-NODRV (no driver).
// With `logprop`, also a logprop writing TRACE and up to dir/zuflash.log.
void make_install(const std::string& dir, bool logprop = true);

// The real program linked into `dir` (hard link, so that it finds dir's files).
std::string install_program(const std::string& dir);

struct result {
  int exitCode = -1;  // -1: killed after the time limit
  std::string out;
  std::string err;
};

// Runs `program` with `args`, extra environment `env`, bounded to `timeoutMs`,
// without the variables named in `unset`, in the folder `cwd` (when not empty).
// Output is gathered until both pipes close (so also from a child it starts).
result run(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env = {}, int timeoutMs = 20000,
           const std::vector<std::string>& unset = {}, const std::string& cwd = {});

// Removes the instance lock and socket files of the program's instance mark in
// namespace `ns` (TARVEX_INSTANCE_NS), once no process holds them: tests leave
// nothing in the temporary folder. run() does so for the namespaces it makes.
void remove_instance_files(const std::string& ns);

}  // namespace zufix
