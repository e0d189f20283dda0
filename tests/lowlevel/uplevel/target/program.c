/* A small program for the debug-access tests: a loop that calls a function in
   flash and one in RAM, and touches a watched word when the debugger asks.
   Built for ARMv6-M, so that it runs on Cortex-M0 and Cortex-M3 alike. */
#include <stdint.h>

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack, _siramfunc, _sramfunc, _eramfunc;

volatile uint32_t counter;
volatile uint32_t watched;
volatile uint32_t mode; /* bit 0: write_watched, bit 1: read_watched */
volatile uint32_t sink;

__attribute__((noinline)) void flash_func(void) { counter = counter + 1; }

__attribute__((noinline, section(".ramfunc"))) void ram_func(void) { counter = counter + 2; }

__attribute__((noinline)) void write_watched(void) { watched = counter; }

__attribute__((noinline)) void read_watched(void) { sink = watched; }

__attribute__((noreturn)) int main(void) {
  for (;;) {
    flash_func();
    ram_func();
    if (mode & 1) write_watched();
    if (mode & 2) read_watched();
  }
}

__attribute__((noreturn)) void Reset_Handler(void) {
  uint32_t* src = &_sidata;
  for (uint32_t* dst = &_sdata; dst < &_edata;) *dst++ = *src++;
  src = &_siramfunc;
  for (uint32_t* dst = &_sramfunc; dst < &_eramfunc;) *dst++ = *src++;
  for (uint32_t* dst = &_sbss; dst < &_ebss;) *dst++ = 0;
  main();
}

__attribute__((noreturn)) void Default_Handler(void) {
  for (;;) {
  }
}

__attribute__((section(".vectors"), used)) void* const vectors[16] = {
    &_estack,        Reset_Handler,   Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, 0,
    0,               0,               0,               Default_Handler,
    Default_Handler, 0,               Default_Handler, Default_Handler,
};
