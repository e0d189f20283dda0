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

std::unique_ptr<Port> open(unsigned index, Status* why) {
  if (Opener o = test_opener.load(); o != nullptr) return o(index, why);
  const char* sim = std::getenv(simwire::ENV_SOCKET);
  if (sim != nullptr && *sim != '\0') return open_sim(sim, index, why);
  return open_libftdi(index, why);
}

}  // namespace platform::ftdi
