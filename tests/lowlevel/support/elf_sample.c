/* A small ARM image for the reader tests: code, read-only and initialised data,
 * zero-initialised data (.bss, no file bytes), symbols, and a driver record. */
#include "FlashAlgorithm.h"

int zero_counter;                 /* .bss */
int data_word = 0x11223344;       /* .data */
const char banner[] = "elf sample"; /* .rodata */

const FlashAlgorithm FlashDriver __attribute__((section(".driver_info"), used)) = {
    .version = 0x00300030,
    .description = "Sample 8kB Flash",
    .deviceInfo = {
        .type = 1,
        .baseAddr = 0,
        .totalSize = 0x2000,
        .pageSize = 0x100,
        .initialVal = 0xFF,
        .sectors = {{0x400, 0}, {0x800, 0x1000}, {FLASH_SECTOR_END, FLASH_SECTOR_END}},
    },
    .timeoutComm = 100,
    .timeoutProg = 200,
    .timeoutEraseSector = 300,
    .timeoutEraseChip = 400,
};

int FlashInit(unsigned base, unsigned clk, unsigned op) {
  zero_counter += (int)(base + clk + op);
  return zero_counter + data_word + banner[0];
}

void Reset(void) { FlashInit(0, 0, 0); }
