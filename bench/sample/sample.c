/*
 * A small Cortex-M program to program into flash: it counts, and blinks the
 * count into a word of RAM. Its image has three load segments: code and
 * constants at 0, the initial values of its data just after them in the same
 * flash sector, and a configuration block of its own further up.
 */
#include <stdint.h>

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

struct config {
    uint32_t magic;
    uint32_t step;
    char name[24];
};

__attribute__((section(".config"), used)) const struct config kConfig = {0x434F4E46u, 3u, "tarvex sample"};

static const uint32_t kPattern[8] = {1, 2, 4, 8, 16, 32, 64, 128};
volatile uint32_t g_counter = 100;  /* .data */
volatile uint32_t g_leds;           /* .bss */

int main(void)
{
    for (;;) {
        g_counter += kConfig.step;
        g_leds = kPattern[g_counter & 7u];
    }
}

void Reset_Handler(void)
{
    uint32_t *src = &_sidata;
    for (uint32_t *dst = &_sdata; dst < &_edata;) {
        *dst++ = *src++;
    }
    for (uint32_t *dst = &_sbss; dst < &_ebss;) {
        *dst++ = 0;
    }
    main();
}

static void Default_Handler(void)
{
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) void (*const kVectors[16])(void) = {
    (void (*)(void))&_estack, Reset_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, 0, 0, 0, 0,
    Default_Handler, Default_Handler, 0, Default_Handler, Default_Handler,
};
