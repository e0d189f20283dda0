// The one clock and sleep seam. Production uses steady_clock; tests install a
// manual clock so that multi-second time-outs cost no real time.
#pragma once

#include <cstdint>

namespace platform {

struct Clock {
  virtual ~Clock() = default;
  virtual uint64_t now_us() = 0;            // monotonic microseconds
  virtual void sleep_us(uint64_t us) = 0;    // may yield; a manual clock just advances
};

// The clock in force; never null.
Clock& clock();
// Install a clock (nullptr restores the real one). Not thread-safe against concurrent use.
void set_clock(Clock* c);

uint32_t tick_ms();                 // milliseconds, wraps like a 32-bit tick counter
uint64_t perf_counter();            // counts at perf_frequency()
uint64_t perf_frequency();
void sleep_ms(uint32_t ms);
void busy_wait_us(uint32_t us);     // spins on the clock; a manual clock advances at once

// A clock that advances only when slept on (or by advance()). For tests.
class ManualClock : public Clock {
 public:
  uint64_t now_us() override;
  void sleep_us(uint64_t us) override;
  void advance_us(uint64_t us);
 private:
  uint64_t now_ = 1'000'000;
};

}  // namespace platform
