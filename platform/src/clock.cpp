#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

struct RealClock final : Clock {
  uint64_t now_us() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void sleep_us(uint64_t us) override { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
};

RealClock real_clock;
std::atomic<Clock*> current{&real_clock};

}  // namespace

Clock& clock() { return *current.load(std::memory_order_acquire); }
void set_clock(Clock* c) { current.store(c != nullptr ? c : &real_clock, std::memory_order_release); }

uint32_t tick_ms() { return static_cast<uint32_t>(clock().now_us() / 1000); }
uint64_t perf_counter() { return clock().now_us(); }
uint64_t perf_frequency() { return 1'000'000; }
void sleep_ms(uint32_t ms) { clock().sleep_us(uint64_t{ms} * 1000); }

void busy_wait_us(uint32_t us) {
  Clock& c = clock();
  if (&c != &real_clock) {
    c.sleep_us(us);
    return;
  }
  const uint64_t end = c.now_us() + us;
  while (c.now_us() < end) {
  }
}

uint64_t ManualClock::now_us() { return now_; }
void ManualClock::sleep_us(uint64_t us) {
  now_ += us == 0 ? 1 : us;
  std::this_thread::yield();
}
void ManualClock::advance_us(uint64_t us) { now_ += us; }

}  // namespace platform
