/* A small program for the driver's session tests: counts up for ever. */
#include <stdint.h>

volatile uint32_t counter;

__attribute__((noinline)) void tick(void) { counter = counter + 1; }

void Reset_Handler(void) {
  counter = 0;
  for (;;) tick();
}

__attribute__((section(".vectors"), used)) const uintptr_t vectors[2] = {0x20002000u, (uintptr_t)Reset_Handler};
