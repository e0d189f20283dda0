/*
 * The .driver_info record of the partner's VC7xx parts with 128 KB of APROM:
 * the sector list (512-byte pages from address 0) that the library's partner
 * bridge works over; the erasing and programming are the partner plug-in's.
 */
#include "FlashAlgorithm.h"

__attribute__((section(".driver_info"), used)) const FlashAlgorithm FlashDriver = {
    .version = 0x00010000u,
    .description = "VC7xx 128kB APROM",
    .deviceInfo = {
        .type = 1,
        .baseAddr = 0x00000000u,
        .totalSize = 0x00020000u,
        .pageSize = 0x200u,
        .initialVal = 0xFF,
        .sectors = {
            {.size = 0x200u, .addr = 0x00000000u},
            {.size = FLASH_SECTOR_END, .addr = FLASH_SECTOR_END},
        },
    },
    .timeoutComm = 5000,
    .timeoutProg = 5000,
    .timeoutEraseSector = 5000,
    .timeoutEraseChip = 5000,
};
