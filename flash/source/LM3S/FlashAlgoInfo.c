/*
 * FlashAlgoInfo.c - the .driver_info record of the LM3S 96 KB algorithm:
 * 96 sectors of 1 KB from address 0.
 */
#include "FlashAlgorithm.h"

__attribute__((section(".driver_info"), used)) const FlashAlgorithm FlashDriver = {
    .version = 0x00300030u,
    .description = "LM3S 96kB Flash",
    .deviceInfo = {
        .type = 1,
        .baseAddr = 0x00000000u,
        .totalSize = 0x00018000u,
        .pageSize = 0x400u,
        .initialVal = 0xFF,
        .sectors = {
            {.size = 0x400u, .addr = 0x00000000u},
            {.size = FLASH_SECTOR_END, .addr = FLASH_SECTOR_END},
        },
    },
    .timeoutComm = 5000,
    .timeoutProg = 5000,
    .timeoutEraseSector = 5000,
    .timeoutEraseChip = 5000,
};
