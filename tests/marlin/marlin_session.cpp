// A debug session with flash breakpoints through the real partner plug-in file,
// for the fault matrix: the program at 0x200 is a counter loop; six
// breakpoints for four comparators put two into the flash page at 0x200; the
// core runs to the one in the loop, that one is cleared and the core runs on;
// the session ends with disconnect(RUNAFTER). A second connection then reads
// the flash back and compares it with the program file. The session talks to
// the plug-in's own table, or with "bridge" to the library's partner bridge
// over it (found by the adapter name, the plug-in beside it).
//
//   marlin_session PLUGIN CHIP PROGRAM RUNAFTER [bridge]
//
// Exit 0: every step worked and the flash holds the program. Exit 1 with
// "Error occurs:TEXT" on standard error: "Adapter not found" when no session
// could start, "USB communication failed" when a step got no answer or the
// disconnect left something in the target (the lines that name it follow on
// standard error), "Verify fails" when the flash read back differs from the
// program, "core left halted" when disconnect(0) stopped the core that the
// session left running.
//
// With SESSION_STOP=before or after in the environment the tool ends (exit 3)
// right before or after the disconnect, so that the matrix can count the
// adapter's reports of the clean-up.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "lowlevel/bridges/plugin_flash_port.h"
#include "lowlevel/bridges/uplevel_bridge.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/uplevel/uplevel.h"
#include "platform/hid.h"
#include "platform/paths.h"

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
  mem_block flash{"IROM", 0x00000000, 0x10000, MEM_EXECUTE | MEM_READ};
  mem_block ram{"IRAM", 0x20000000, 0x1000, MEM_EXECUTE | MEM_READ | MEM_WRITE};
  device_info device{};
  adapter_setting setting{};
};

bool connect(const uplevel* up, Target& t, const char* chip) {
  t.device.name = chip;
  t.device.flashCount = 1;
  t.device.flashBlocks = &t.flash;
  t.device.ramCount = 1;
  t.device.ramBlocks = &t.ram;
  return up->init(&t.device, &t.setting) == 1 && up->connect() == 1;
}

bool wait_halted(const uplevel* up) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (up->pollState() == UPLEVEL_HALTED) return true;
  }
  return false;
}

// The session up to its disconnect; false when a step got no answer. The
// bridge's run answers nothing and its failures are the library's error.
bool session(const uplevel* up, bool bridge) {
  up->writeReg(16, 0x01000000);
  up->writeReg(15, 0x200);
  for (uint32_t a : kRequests)
    if (up->setBreakpoint(a) != 1) return false;
  if ((up->run() != 1 && !bridge) || !wait_halted(up) || up->readReg(15) != kLoopBreakpoint) return false;
  up->clearBreakpoint(kLoopBreakpoint);
  up->step();
  if (!wait_halted(up) || up->readReg(15) == 0xFFFFFFFF) return false;
  if (bridge) {
    up->run();
    return last_error == 0 && up->pollState() == UPLEVEL_RUNNING;
  }
  return up->run() == 1 && up->pollState() != UPLEVEL_HALTED;
}

// The core's DHCSR, asked of the adapter directly (the plug-in let it go);
// false when the adapter does not answer.
bool read_dhcsr(uint32_t* dhcsr) {
  auto dev = platform::hid::open(0x7A58, 0x0001);
  if (dev == nullptr) return false;
  uint8_t r[65] = {};
  const uint32_t rec[5] = {0xB9, 0x00FFFF01, 0xE000EDF0, 0, 0xFFFFFFFF};
  r[1] = 0x55;
  r[2] = sizeof rec;
  std::memcpy(r + 3, rec, sizeof rec);
  if (!dev->write(r, sizeof r, nullptr, 5000)) return false;
  for (int i = 0; i < 8; ++i) {
    uint8_t back[65] = {};
    size_t got = 0;
    if (!dev->read(back, sizeof back, &got, 5000) || got < 7) return false;
    if ((back[1] & 0x7F) != 0x55) continue;  // a late reply of the plug-in's
    *dhcsr = back[3] | uint32_t(back[4]) << 8 | uint32_t(back[5]) << 16 | uint32_t(back[6]) << 24;
    return true;
  }
  return false;
}

// SESSION_STOP: end here when the environment names this point.
void stop_at(const char* point) {
  const char* stop = std::getenv("SESSION_STOP");
  if (stop != nullptr && std::strcmp(stop, point) == 0) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "bridge")) {
    std::fprintf(stderr, "usage: %s PLUGIN CHIP PROGRAM RUNAFTER [bridge]\n", argv[0]);
    return 2;
  }
  const char* chip = argv[2];
  const bool bridge = argc == 6;
  std::ifstream in(argv[3], std::ios::binary);
  const std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (program.size() < kReadBack) return fail("program file too short");
  const int32_t runAfter = std::atoi(argv[4]);

  bool answered = false;
  std::string left;  // what the disconnect left in the target
  if (bridge) {
    const std::string plugin = argv[1];
    platform::set_install_dir_from(plugin.substr(0, plugin.find_last_of('/') + 1));
    const uplevel* up = uplevel_find("Mar-Lin", "Cortex-M0");
    Target t;
    if (up == nullptr) return fail("plug-in not loaded");
    if (!connect(up, t, chip)) {
      up->disconnect(0);
      return fail("Adapter not found");
    }
    answered = session(up, true);
    stop_at("before");
    up->disconnect(runAfter);
    stop_at("after");
    answered = answered && last_error == 0;
    left = last_error_leftBehind();
  } else {
    Plugin p(argv[1]);
    if (p.up == nullptr) return fail("plug-in not loaded");
    Target t;
    if (!connect(p.up, t, chip)) {
      p.up->disconnect(0);
      return fail("Adapter not found");
    }
    answered = session(p.up, false);
    stop_at("before");
    p.up->disconnect(runAfter);
    stop_at("after");
    auto report = reinterpret_cast<plugin_getDisconnectReport_fn>(dlsym(p.lib, PLUGIN_EXPORT_GET_DISCONNECT_REPORT));
    const char* text = report != nullptr ? report() : nullptr;
    if (text != nullptr) left = text;
  }
  if (!left.empty()) {
    fail("USB communication failed");
    std::fprintf(stderr, "%s\n", left.c_str());
    return 1;
  }
  if (answered && runAfter == 0) {
    uint32_t dhcsr = 0;
    if (!read_dhcsr(&dhcsr)) return fail("USB communication failed");
    if ((dhcsr & (1u << 17)) != 0) return fail("core left halted");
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
