// An RDI debug session as an IDE runs it, for the fault matrix: the
// simulated host loads ZuRDI.so, opens the agent on a Cortex-M3 chip, resets
// it and works on it in one of these ways (VARIANT, default s):
//   s      reads the first 4 KB of flash in pieces, writes and reads back a
//          RAM word;
//   cache  with both stack pointers and the PC set the way the IDE leaves
//          them, so that flash and RAM are read through the driver's cache:
//          reads the first 4 KB of flash in pieces, each failed read asked
//          again, then the whole 4 KB once more;
//   write  writes 1 KB into RAM and reads it back uncached; then, with RAM
//          read through the cache, reads a second 1 KB, overwrites it and
//          reads it back, and reads it once more on a new connection;
//   cpu    rounds of: NOPs written into RAM, the PC set there, R0-R12 set and
//          read back, one step and two steps, the registers read back after
//          each (after a failed call only what was set is compared);
// and closes. EXPECTED holds what the flash starts with. Exit 0 when every
// call answered success; 1 with "Error occurs:TEXT" when one did not; 4 when
// a call answered success with bytes or register values that are not the
// target's.
//   rdi_session EXPECTED [VARIANT]
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rdi_host.h"

namespace {

constexpr uint32_t kFlashRead = 4096;
constexpr uint32_t kPiece = 256;

// What the run saw: the first call that failed, and whether a success came
// with wrong bytes.
struct verdict {
  std::string failed;
  std::string wrong;

  void call(const char* what, int answer) {
    if (answer != 0 && failed.empty()) failed = std::string("RDI ") + what + " answered " + std::to_string(answer);
  }
  void mismatch(const std::string& what) {
    if (wrong.empty()) wrong = what;
  }
  int exit_code() const {
    if (!wrong.empty()) {
      std::fprintf(stderr, "Error occurs:%s answered success with wrong bytes\n", wrong.c_str());
      return 4;
    }
    if (!failed.empty()) {
      std::fprintf(stderr, "Error occurs:%s\n", failed.c_str());
      return 1;
    }
    return 0;
  }
};

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// Reads [at, at + n) and compares what a success gives with `expected`.
// Returns the read's answer.
int checked_read(rdihost::RdiHost& host, verdict& v, uint32_t at, const uint8_t* expected, unsigned n) {
  std::vector<uint8_t> got(n, 0x5A);
  const int r = host.read(at, got.data(), n);
  v.call("read", r);
  if (r == 0 && std::memcmp(got.data(), expected, n) != 0) v.mismatch("a read at " + hex(at));
  return r;
}

void plain(rdihost::RdiHost& host, verdict& v, const std::vector<uint8_t>& expected) {
  for (uint32_t at = 0; at < kFlashRead && v.failed.empty(); at += kPiece) checked_read(host, v, at, &expected[at], kPiece);
  if (!v.failed.empty()) return;
  const uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
  const int w = host.write(0x20001000, word, 4);
  v.call("write", w);
  if (w == 0) checked_read(host, v, 0x20001000, word, 4);
}

// Stack pointers high in RAM, read back as the IDE does, and the PC set into
// the code region: from then on flash and RAM are read through the cache.
int use_cache(rdihost::RdiHost& host, verdict& v) {
  const ARMword top = 0x20004000, pc = 0x100;
  for (const unsigned mode : {0u, 2u}) {
    ARMword back = 0;
    v.call("CPUWrite", host.cpu_write(mode, 1u << 13, &top));
    v.call("CPURead", host.cpu_read(mode, 1u << 13, &back));
  }
  v.call("CPUWrite", host.cpu_write(255, 1u << 16, &pc));
  return v.failed.empty() ? 0 : 1;
}

void cached(rdihost::RdiHost& host, verdict& v, const std::vector<uint8_t>& expected) {
  if (use_cache(host, v) != 0) return;
  for (uint32_t at = 0; at < kFlashRead; at += kPiece)
    for (int attempt = 0; attempt < 3; ++attempt)
      if (checked_read(host, v, at, &expected[at], kPiece) == 0) break;
  checked_read(host, v, 0, expected.data(), kFlashRead);
}

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 37 + seed * 11 + 1);
  return p;
}

void write_back(rdihost::RdiHost& host, verdict& v) {
  constexpr uint32_t kRaw = 0x20001000, kCached = 0x20001800, kSize = 1024;
  const std::vector<uint8_t> first = pattern(kSize, 1), second = pattern(kSize, 2);
  int w = host.write(kRaw, first.data(), kSize);
  v.call("write", w);
  if (w == 0) checked_read(host, v, kRaw, first.data(), kSize);
  if (use_cache(host, v) != 0) return;
  std::vector<uint8_t> old(kSize);
  v.call("read", host.read(kCached, old.data(), kSize));
  w = host.write(kCached, second.data(), kSize);
  v.call("write", w);
  if (w == 0) checked_read(host, v, kCached, second.data(), kSize);
  // A new connection starts with an empty cache: what it reads is the target's.
  v.call("close", host.vec->closeagent(host.agent));
  host.agent = nullptr;
  if (const int r = host.open()) {
    v.call("open", r);
    return;
  }
  if (w == 0) checked_read(host, v, kCached, second.data(), kSize);
}

void registers(rdihost::RdiHost& host, verdict& v) {
  constexpr uint32_t kCode = 0x20002000;
  const uint8_t nops[8] = {0x00, 0xBF, 0x00, 0xBF, 0x00, 0xBF, 0x00, 0xBF};
  constexpr uint32_t kLow = 0x1FFF;  // R0-R12
  for (unsigned round = 0; round < 4; ++round) {
    ARMword set[13];
    for (unsigned i = 0; i < 13; ++i) set[i] = 0x01010101u * (round + 1) + i;
    const ARMword pc = kCode;
    int ready = host.write(kCode, nops, sizeof nops);
    v.call("write", ready);
    if (ready == 0) ready = host.cpu_write(255, 1u << 16, &pc);
    v.call("CPUWrite", ready);
    if (ready == 0) ready = host.cpu_write(255, kLow, set);
    v.call("CPUWrite", ready);
    ARMword got[14];
    std::memset(got, 0xA5, sizeof got);
    int r = host.cpu_read(255, kLow, got);
    v.call("CPURead", r);
    if (ready == 0 && r == 0 && std::memcmp(got, set, sizeof set) != 0) v.mismatch("a CPURead of R0-R12");
    for (const unsigned steps : {1u, 2u}) {
      const int s = host.step(steps);
      v.call("Step", s);
      std::memset(got, 0xA5, sizeof got);
      r = host.cpu_read(255, kLow | 1u << 16, got);
      v.call("CPURead", r);
      // Once a call failed the core may have run code of its own (even into
      // a lock-up): what a step does is no longer known.
      if (!v.failed.empty()) continue;
      if (std::memcmp(got, set, sizeof set) != 0) v.mismatch("a CPURead of R0-R12 after a step");
      if (got[13] != kCode + (steps == 1 ? 2 : 6)) v.mismatch("a CPURead of the PC after a step");
    }
  }
}

int session(rdihost::RdiHost& host, const std::vector<uint8_t>& expected, const std::string& variant) {
  host.add_chip({"TESTM3"});
  host.write_config("[Device]\nDevice=TESTM3\n[Adapter]\nAdapterName=ZulinkEx\nMaxClock=1000000\n[Debug]\n"
                    "DebugPort=SWD\nResetMode=3\nIfCacheRom=0\nIfPostRun=0\n");
  if (!host.load()) {
    std::fprintf(stderr, "Error occurs:the driver did not load\n");
    return 1;
  }
  verdict v;
  v.call("open", host.open());
  if (!v.failed.empty()) return v.exit_code();
  ARMword a = 0, b = 0;
  v.call("reset", host.info(36, &a, &b));
  if (v.failed.empty()) {
    if (variant == "cache") cached(host, v, expected);
    else if (variant == "write") write_back(host, v);
    else if (variant == "cpu") registers(host, v);
    else plain(host, v, expected);
  }
  if (host.agent != nullptr) {
    v.call("close", host.vec->closeagent(host.agent));
    host.agent = nullptr;
  }
  return v.exit_code();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string variant = argc == 3 ? argv[2] : "s";
  if ((argc != 2 && argc != 3) ||
      (variant != "s" && variant != "cache" && variant != "write" && variant != "cpu")) {
    std::fprintf(stderr, "usage: rdi_session EXPECTED [s|cache|write|cpu]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (expected.size() < kFlashRead) return 2;
  // The OpenMP runtime, which the driver's GUI libraries bring along, keeps an
  // allocation from its load-time set-up; unloaded with the driver, the leak
  // checker sees it without a module to name it. Keep that system library
  // loaded for the whole run: the driver itself is still unloaded, so its own
  // leaks still show.
  dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE);
  int rc;
  std::string dir;
  {
    rdihost::RdiHost host;
    dir = host.dir();
    rc = session(host, expected, variant);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
