/* Device description of the VZ900 (64 KB) flash algorithm. */
#include "FlashOS.h"

__attribute__((section("DevDscr"), used)) const struct FlashDevice FlashDevice = {
    .Vers = 0x0101,
    .DevName = "VZ900 64KB Flash",
    .DevType = ONCHIP,
    .DevAdr = 0x00000000,
    .szDev = 0x00010000,
    .szPage = 0x200,
    .Res = 0,
    .valEmpty = 0xFF,
    .toProg = 5000,
    .toErase = 5000,
    .sectors = {{0x200, 0x000000}, {SECTOR_END}},
};
