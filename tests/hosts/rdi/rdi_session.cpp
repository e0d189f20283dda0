// An RDI debug session as an IDE runs it, for the fault matrix: the
// simulated host loads ZuRDI.so, opens the agent on a Cortex-M3 chip, resets
// it, reads the first 4 KB of flash in pieces, writes and reads back a RAM
// word, and closes.
//   rdi_session EXPECTED
// EXPECTED holds what the flash starts with. Exit 0 when every call answered
// success; 1 with "Error occurs:TEXT" when one did not; 4 when a call answered
// success with bytes that are not the target's.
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

int fail(const char* call, int answer) {
  std::fprintf(stderr, "Error occurs:RDI %s answered %d\n", call, answer);
  return 1;
}

int session(rdihost::RdiHost& host, const std::vector<uint8_t>& expected) {
  host.add_chip({"TESTM3"});
  host.write_config("[Device]\nDevice=TESTM3\n[Adapter]\nAdapterName=ZulinkEx\nMaxClock=1000000\n[Debug]\n"
                    "DebugPort=SWD\nResetMode=3\nIfCacheRom=0\nIfPostRun=0\n");
  if (!host.load()) {
    std::fprintf(stderr, "Error occurs:the driver did not load\n");
    return 1;
  }
  if (const int r = host.open()) return fail("open", r);
  ARMword a = 0, b = 0;
  if (const int r = host.info(36, &a, &b)) return fail("reset", r);
  for (uint32_t at = 0; at < 4096; at += 256) {
    uint8_t piece[256];
    std::memset(piece, 0x5A, sizeof piece);
    if (const int r = host.read(at, piece, sizeof piece)) return fail("read", r);
    if (std::memcmp(piece, expected.data() + at, sizeof piece) != 0) {
      std::fprintf(stderr, "Error occurs:a read at 0x%X answered success with wrong bytes\n", at);
      return 4;
    }
  }
  const uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
  if (const int r = host.write(0x20001000, word, 4)) return fail("write", r);
  uint8_t back[4] = {};
  if (const int r = host.read(0x20001000, back, 4)) return fail("read", r);
  if (std::memcmp(back, word, 4) != 0) {
    std::fprintf(stderr, "Error occurs:a RAM read answered success with wrong bytes\n");
    return 4;
  }
  const int r = host.vec->closeagent(host.agent);
  host.agent = nullptr;
  return r != 0 ? fail("close", r) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rdi_session EXPECTED\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (expected.size() < 4096) return 2;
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
    rc = session(host, expected);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
