/*
 * FlashAlgoFncs.c - flash functions for LM3S parts with 96 KB of flash.
 *
 * They drive the on-chip flash controller directly. Each function reports
 * failure only through its result (0 = success); a controller that never
 * finishes a command is caught by the host's time-out.
 */
#include <stdint.h>

#define REG32(addr) (*(volatile uint32_t *)(addr))

#define FMA    REG32(0x400FD000u)  /* flash memory address */
#define FMD    REG32(0x400FD004u)  /* flash memory data */
#define FMC    REG32(0x400FD008u)  /* flash memory control */
#define FCRIS  REG32(0x400FD00Cu)  /* raw interrupt status */
#define FCMISC REG32(0x400FD014u)  /* masked interrupt status and clear */
#define USECRL REG32(0x400FE140u)  /* microsecond reload value */

#define FMC_WRKEY  0xA4420000u  /* write key, bits 31-16 */
#define FMC_WRITE  0x00000001u
#define FMC_ERASE  0x00000002u
#define FMC_MERASE 0x00000004u

#define FCRIS_ARIS 0x00000001u  /* access error */
#define FCMISC_AMISC 0x00000001u  /* write 1: clear the access error */

#define SECTOR_SIZE 1024u
#define MERASE_SECOND_HALF 0x20000u

int FlashInit(uint32_t baseAddr, uint32_t clk, uint32_t operateFuc)
{
    (void)baseAddr;
    (void)operateFuc;
    /* The clock in MHz minus 1. Below 1 MHz (including an unknown clock of 0)
     * the subtraction would wrap to 0xFFFFFFFF, so the timing is left alone. */
    uint32_t mhz = ((clk >> 10) * 0x432u) >> 20;
    if (mhz != 0) {
        USECRL = mhz - 1u;
    }
    return 0;
}

int FlashUnInit(uint32_t operateFuc)
{
    (void)operateFuc;
    return 0;
}

int FlashEraseChip(void)
{
    FCMISC = FCMISC_AMISC;
    FMA = 0;
    FMC = FMC_WRKEY | FMC_MERASE;
    while (FMC & FMC_MERASE) {
    }
    FMA = MERASE_SECOND_HALF;
    FMC = FMC_WRKEY | FMC_MERASE;
    while (FMC & FMC_MERASE) {
    }
    return (int)(FCRIS & FCRIS_ARIS);
}

int FlashEraseSector(uint32_t sectorAddr)
{
    if (sectorAddr % SECTOR_SIZE != 0) {
        return 1;
    }
    FCMISC = FCMISC_AMISC;
    FMA = sectorAddr;
    FMC = FMC_WRKEY | FMC_ERASE;
    while (FMC & FMC_ERASE) {
    }
    return (int)(FCRIS & FCRIS_ARIS);
}

int FlashProgramPage(uint32_t pageAddr, uint32_t size, uint32_t buf)
{
    if ((pageAddr | size) & 3u) {
        return 1;
    }
    const uint32_t *data = (const uint32_t *)buf;
    FCMISC = FCMISC_AMISC;
    while (size != 0) {
        FMA = pageAddr;
        FMD = *data;
        FMC = FMC_WRKEY | FMC_WRITE;
        while (FMC & FMC_WRITE) {
        }
        pageAddr += 4;
        data++;
        size -= 4;
    }
    return (int)(FCRIS & FCRIS_ARIS);
}
