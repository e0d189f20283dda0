// Choosing the FTDI backend: the simulator when TARVEX_SIM names its socket, else libftdi.
#include <atomic>
#include <cstdlib>

#include "platform/ftdi.h"
#include "platform/simwire.h"

namespace platform::ftdi {
namespace {
std::atomic<Opener> test_opener{nullptr};
}

void set_opener(Opener opener) { test_opener.store(opener); }

bool chip_has_mpsse(uint16_t bcdDevice) {
  switch (bcdDevice) {
    case 0x0500:  // FT2232C/D
    case 0x0700:  // FT2232H
    case 0x0800:  // FT4232H
    case 0x0900:  // FT232H
      return true;
    default:
      return false;
  }
}

std::unique_ptr<Port> open(unsigned index, const UsbId* ids, unsigned count, Status* why) {
  if (Opener o = test_opener.load(); o != nullptr) return o(index, why);
  const char* sim = std::getenv(simwire::ENV_SOCKET);
  if (sim != nullptr && *sim != '\0') return open_sim(sim, index, why);
  return open_libftdi(index, ids, count, why);
}

}  // namespace platform::ftdi
