/* FLM entry functions of the VC7xx (128 KB) flash algorithm. */
#include "FMC.h"
#include "FlashOS.h"

#define CTL_ENABLES 0x31u
#define FLASH_PAGES 256u

int Init(uint32_t adr, uint32_t clk, uint32_t fnc) {
  (void)adr;
  (void)clk;
  (void)fnc;
  UnlockRegister();
  if (!(PWR_CTL & PWR_CTL_FLASH_CLK)) {
    PWR_CTL |= PWR_CTL_FLASH_CLK;
    for (volatile uint32_t delay = 128; delay > 0; --delay) {
    }
  }
  FMC_CTL |= CTL_ENABLES;
  FMC_CTL2 |= 1u;
  return (FMC_CTL & FMC_CTL_ISPEN) ? 0 : 1;
}

int UnInit(uint32_t fnc) {
  (void)fnc;
  FMC_WaitIdle();
  FMC_CTL &= ~FMC_CTL_ISPEN;
  FMC_CTL2 &= ~1u;
  return 0;
}

int EraseChip(void) {
  for (uint32_t i = 0; i < FLASH_PAGES; ++i) {
    if (FMC_Erase(i * FMC_PAGE_SIZE)) return 1;
  }
  return 0;
}

int EraseSector(uint32_t adr) { return FMC_Erase(adr) ? 1 : 0; }

int BlankCheck(uint32_t adr, uint32_t sz, uint8_t pat) {
  (void)pat;
  const volatile uint8_t *p = (const volatile uint8_t *)adr;
  for (uint32_t i = sz; i > 0; --i) {
    if (p[i - 1] != 0xFFu) return 1;
  }
  return 0;
}

int ProgramPage(uint32_t adr, uint32_t sz, uint8_t *buf) {
  for (uint32_t i = 0; i < sz / 4; ++i) {
    if (FMC_Write(adr + 4 * i, get_word(buf + 4 * i))) return 1;
  }
  return 0;
}

int ReadPage(uint32_t adr, uint32_t sz, uint8_t *buf) {
  for (uint32_t i = 0; i < sz / 4; ++i) {
    uint32_t word = 0;
    if (FMC_Read(adr + 4 * i, &word)) return 1;
    put_word(buf + 4 * i, word);
  }
  return 0;
}
