/* FLM entry functions of the VZ900 (64 KB) flash algorithm. */
#include "FMC.h"
#include "FlashOS.h"

#define CTL_ENABLES 0x13u

int Init(uint32_t adr, uint32_t clk, uint32_t fnc) {
  (void)adr;
  (void)clk;
  (void)fnc;
  UnlockRegister();
  FMC_CTL |= CTL_ENABLES;
  return (FMC_CTL & CTL_ENABLES) == CTL_ENABLES ? 0 : 1;
}

int UnInit(uint32_t fnc) {
  (void)fnc;
  FMC_WaitIdle();  /* the last command finishes before ISP goes off */
  FMC_CTL &= ~CTL_ENABLES;
  REG_LOCK = 0;
  return 0;
}

int EraseChip(void) { return FMC_ChipErase() ? 1 : 0; }

int EraseSector(uint32_t adr) { return FMC_Erase(adr) ? 1 : 0; }

int BlankCheck(uint32_t adr, uint32_t sz, uint8_t pat) {
  (void)pat;
  const volatile uint32_t *p = (const volatile uint32_t *)adr;
  for (uint32_t i = 0; i < sz / 4; ++i) {
    if (p[i] != 0xFFFFFFFFu) return 1;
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
