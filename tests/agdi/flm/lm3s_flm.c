/*
 * A small flash algorithm in the FLM layout for the LM3S parts' 96 KB flash,
 * used by the driver's tests. Built twice: with every function, and without
 * EraseChip and Verify (NO_OPTIONAL), so that both paths of the runner run.
 */
#include <stdint.h>

#define REG32(addr) (*(volatile uint32_t *)(addr))
#define FMA    REG32(0x400FD000u)
#define FMD    REG32(0x400FD004u)
#define FMC    REG32(0x400FD008u)
#define FCRIS  REG32(0x400FD00Cu)
#define FCMISC REG32(0x400FD014u)

#define FMC_WRKEY  0xA4420000u
#define FMC_WRITE  0x00000001u
#define FMC_ERASE  0x00000002u
#define FMC_MERASE 0x00000004u

struct FlashSectors {
  uint32_t szSector;
  uint32_t AddrSector;
};

struct FlashDevice {
  uint16_t Vers;
  char DevName[128];
  uint16_t DevType;
  uint32_t DevAdr;
  uint32_t szDev;
  uint32_t szPage;
  uint32_t Res;
  uint8_t valEmpty;
  uint32_t toProg;
  uint32_t toErase;
  struct FlashSectors sectors[2];
};

__attribute__((section("DevDscr"), used)) const struct FlashDevice FlashDevice = {
    0x0101, "LM3S 96KB Flash (test)", 1, 0x00000000, 0x18000, 1024, 0, 0xFF, 100, 300,
    {{0x400, 0x000000}, {0xFFFFFFFF, 0xFFFFFFFF}}};

/* Gives the image a PrgData section, as real algorithms have; never read. */
volatile uint32_t flmMarker = 0x464C4D31u;

int Init(uint32_t adr, uint32_t clk, uint32_t fnc) {
  (void)adr;
  (void)clk;
  (void)fnc;
  FCMISC = 1;
  return 0;
}

int UnInit(uint32_t fnc) {
  (void)fnc;
  return 0;
}

int EraseSector(uint32_t adr) {
  FCMISC = 1;
  FMA = adr & ~0x3FFu;
  FMC = FMC_WRKEY | FMC_ERASE;
  while (FMC & FMC_ERASE) {
  }
  return (int)(FCRIS & 1u);
}

int ProgramPage(uint32_t adr, uint32_t sz, uint8_t *buf) {
  FCMISC = 1;
  for (uint32_t i = 0; i < sz; i += 4) {
    uint32_t w = 0;
    for (uint32_t b = 0; b < 4; ++b) w |= (uint32_t)(i + b < sz ? buf[i + b] : 0xFFu) << (8 * b);
    FMA = adr + i;
    FMD = w;
    FMC = FMC_WRKEY | FMC_WRITE;
    while (FMC & FMC_WRITE) {
    }
  }
  return (int)(FCRIS & 1u);
}

#ifndef NO_OPTIONAL
int EraseChip(void) {
  FCMISC = 1;
  FMA = 0;
  FMC = FMC_WRKEY | FMC_MERASE;
  while (FMC & FMC_MERASE) {
  }
  return (int)(FCRIS & 1u);
}

uint32_t Verify(uint32_t adr, uint32_t sz, uint8_t *buf) {
  for (uint32_t i = 0; i < sz; ++i)
    if (*(volatile uint8_t *)(adr + i) != buf[i]) return adr + i;
  return adr + sz;
}
#endif
