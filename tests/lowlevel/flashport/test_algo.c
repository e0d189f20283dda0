/*
 * A flash algorithm for the flash port's own tests. It touches no flash: its
 * behaviour is chosen by the clock argument of FlashInit (the device's system
 * reset clock), so one image shows every way a call can end. It keeps state in
 * .data, .bss and .rodata, reached through the GOT, so a wrongly placed or
 * relocated image fails its very first call.
 */
#include <stdint.h>

#include "FlashAlgorithm.h"

enum mode {
    MODE_GOOD = 0,
    MODE_ERASE_FAILS = 1,   /* erasing the sector at 0x800 returns 1 */
    MODE_ERASE_HANGS = 2,   /* erasing the sector at 0x800 never returns */
    MODE_CHECK_FAILS = 3,   /* verify and blank check of 0x400 return 1 */
    MODE_CHECK_HANGS = 4,   /* verify and blank check of 0x400 never return */
    MODE_INIT_FAILS = 5,
};

static const uint32_t kModes[] = {MODE_GOOD, MODE_ERASE_FAILS, MODE_ERASE_HANGS,
                                  MODE_CHECK_FAILS, MODE_CHECK_HANGS, MODE_INIT_FAILS};
uint32_t g_magic = 0x5A5A1234u;  /* .data */
static uint32_t g_mode;           /* .bss */
static uint32_t g_op;             /* .bss */

static void hang(void)
{
    for (;;) {
        __asm__ volatile("nop");
    }
}

int FlashInit(uint32_t baseAddr, uint32_t clk, uint32_t operateFuc)
{
    (void)baseAddr;
    if (g_magic != 0x5A5A1234u || clk >= sizeof kModes / sizeof kModes[0]) {
        return 2;
    }
    g_mode = kModes[clk];
    g_op = operateFuc;
    return g_mode == MODE_INIT_FAILS;
}

int FlashUnInit(uint32_t operateFuc)
{
    return operateFuc != g_op;
}

int FlashEraseSector(uint32_t sectorAddr)
{
    if (sectorAddr == 0x800u && g_mode == MODE_ERASE_FAILS) {
        return 1;
    }
    if (sectorAddr == 0x800u && g_mode == MODE_ERASE_HANGS) {
        hang();
    }
    return 0;
}

int FlashProgramPage(uint32_t pageAddr, uint32_t size, uint32_t buf)
{
    (void)pageAddr;
    (void)buf;
    return size == 0;
}

static int check(uint32_t addr)
{
    if (addr == 0x400u && g_mode == MODE_CHECK_FAILS) {
        return 1;
    }
    if (addr == 0x400u && g_mode == MODE_CHECK_HANGS) {
        hang();
    }
    return 0;
}

int FlashVerify(uint32_t addr, uint32_t size, uint32_t buf)
{
    (void)size;
    (void)buf;
    return check(addr);
}

int FlashBlankCheck(uint32_t addr, uint32_t size, uint32_t value)
{
    (void)size;
    (void)value;
    return check(addr);
}

__attribute__((section(".driver_info"), used)) const FlashAlgorithm FlashDriver = {
    .version = 0x00300030u,
    .description = "flash port test algorithm",
    .deviceInfo = {
        .type = 1,
        .baseAddr = 0x00000000u,
        .totalSize = 0x00004000u,
        .pageSize = 0x400u,
        .initialVal = 0xFF,
        .sectors = {
            {.size = 0x400u, .addr = 0x00000000u},
            {.size = FLASH_SECTOR_END, .addr = FLASH_SECTOR_END},
        },
    },
    .timeoutComm = 200,
    .timeoutProg = 200,
    .timeoutEraseSector = 300,
    .timeoutEraseChip = 300,
};
