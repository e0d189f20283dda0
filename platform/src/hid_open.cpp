// Backend choice of the HID transport.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/hid.h"
#include "platform/simwire.h"

namespace platform::hid {
namespace {
Opener g_opener = nullptr;
bool g_denied = false;
}  // namespace

bool last_open_denied() { return g_denied; }
void note_open_denied() { g_denied = true; }

void set_opener(Opener opener) { g_opener = opener; }

std::unique_ptr<Device> open(uint16_t vid, uint16_t pid) {
  g_denied = false;
  if (g_opener != nullptr) return g_opener(vid, pid);
  const char* sock = std::getenv(simwire::ENV_SOCKET);
  if (sock != nullptr && sock[0] != '\0') return open_sim(sock, vid, pid);
  return open_hidapi(vid, pid);
}

size_t report_from_unnumbered(uint8_t* report, size_t capacity, const uint8_t* data, size_t n) {
  if (capacity == 0) return 0;
  report[0] = 0;
  const size_t take = std::min(n, capacity - 1);
  if (take > 0) std::memcpy(report + 1, data, take);
  return take + 1;
}

}  // namespace platform::hid
