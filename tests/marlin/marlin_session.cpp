// A debug session with flash breakpoints through the real partner plug-in file,
// for the fault matrix: the program at 0x200 is a counter loop; six
// breakpoints for four comparators put two into the flash page at 0x200; the
// core runs to the one in the loop, that one is cleared and the core runs on;
// the session ends with disconnect(RUNAFTER). A second connection then reads
// the flash back and compares it with the program file.
//
//   marlin_session PLUGIN CHIP PROGRAM RUNAFTER
//
// Exit 0: every step worked and the flash holds the program. Exit 1 with
// "Error occurs:TEXT" on standard error: "Adapter not found" when no session
// could start, "USB communication failed" when a step got no answer,
// "Verify fails" when the flash read back differs from the program.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lowlevel/bridges/plugin_flash_port.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/uplevel/uplevel.h"

namespace {

constexpr uint32_t kRequests[6] = {0x300, 0x340, 0x380, 0x3C0, 0x3E0, 0x208};
constexpr uint32_t kLoopBreakpoint = 0x208;
constexpr uint32_t kReadBack = 0x1000;  // bytes compared after the session

int fail(const char* text) {
  std::fprintf(stderr, "Error occurs:%s\n", text);
  return 1;
}

struct Plugin {
  explicit Plugin(const char* path) {
    lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    auto get = reinterpret_cast<plugin_getUplevel_fn>(dlsym(lib, PLUGIN_EXPORT_GET_UPLEVEL));
    if (get != nullptr) up = get();
  }
  ~Plugin() {
    if (lib != nullptr) dlclose(lib);
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  void* lib = nullptr;
  uplevel* up = nullptr;
};

struct Target {
  mem_block ram{"IRAM", 0x20000000, 0x1000, MEM_READ | MEM_WRITE};
  device_info device{};
  adapter_setting setting{};
};

bool connect(uplevel* up, Target& t, const char* chip) {
  t.device.name = chip;
  t.device.ramCount = 1;
  t.device.ramBlocks = &t.ram;
  return up->init(&t.device, &t.setting) == 1 && up->connect() == 1;
}

bool wait_halted(uplevel* up) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (up->pollState() == UPLEVEL_HALTED) return true;
  }
  return false;
}

// The session up to its disconnect; false when a step got no answer.
bool session(uplevel* up) {
  up->writeReg(16, 0x01000000);
  up->writeReg(15, 0x200);
  for (uint32_t a : kRequests)
    if (up->setBreakpoint(a) != 1) return false;
  if (up->run() != 1 || !wait_halted(up) || up->readReg(15) != kLoopBreakpoint) return false;
  up->clearBreakpoint(kLoopBreakpoint);
  up->step();
  if (!wait_halted(up) || up->readReg(15) == 0xFFFFFFFF) return false;
  return up->run() == 1 && up->pollState() != UPLEVEL_HALTED;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PLUGIN CHIP PROGRAM RUNAFTER\n", argv[0]);
    return 2;
  }
  const char* chip = argv[2];
  std::ifstream in(argv[3], std::ios::binary);
  const std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (program.size() < kReadBack) return fail("program file too short");
  const int32_t runAfter = std::atoi(argv[4]);

  bool answered = false;
  {
    Plugin p(argv[1]);
    if (p.up == nullptr) return fail("plug-in not loaded");
    Target t;
    if (!connect(p.up, t, chip)) {
      p.up->disconnect(0);
      return fail("Adapter not found");
    }
    answered = session(p.up);
    p.up->disconnect(runAfter);
  }

  // A second connection reads the flash back, twice over different fill: a
  // read that got no answer leaves the fill, which differs between the two.
  Plugin p(argv[1]);
  Target t;
  if (p.up == nullptr || !connect(p.up, t, chip)) {
    if (p.up != nullptr) p.up->disconnect(0);
    return fail("USB communication failed");
  }
  std::vector<uint8_t> first(kReadBack, 0x00), second(kReadBack, 0x5A);
  p.up->readMemRaw(0, first.data(), kReadBack);
  p.up->readMemRaw(0, second.data(), kReadBack);
  p.up->disconnect(0);
  if (first != second) return fail("USB communication failed");
  if (!std::equal(first.begin(), first.end(), program.begin())) return fail("Verify fails");
  return answered ? 0 : fail("USB communication failed");
}
