// Choosing the USB backend: the simulator when TARVEX_SIM names its socket, else libusb.
#include <atomic>
#include <cstdlib>

#include "platform/simwire.h"
#include "platform/usb.h"

namespace platform::usb {
namespace {
std::atomic<Opener> test_opener{nullptr};
}

void set_opener(Opener opener) { test_opener.store(opener); }

std::unique_ptr<Device> open(uint16_t vid, uint16_t pid, unsigned index, Status* why) {
  if (Opener o = test_opener.load(); o != nullptr) return o(vid, pid, index, why);
  const char* sim = std::getenv(simwire::ENV_SOCKET);
  if (sim != nullptr && *sim != '\0') return open_sim(sim, vid, pid, index, why);
  return open_libusb(vid, pid, index, why);
}

}  // namespace platform::usb
