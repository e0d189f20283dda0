/* Flash memory controller (ISP) and system registers of the partner's
 * Cortex-M0 parts, as the FLM algorithms drive them. */
#ifndef FLASH_FLM_FMC_REGS_H
#define FLASH_FLM_FMC_REGS_H

#include <stdint.h>

#define REG32(addr) (*(volatile uint32_t *)(addr))

#define FMC_CTL REG32(0x5000C000)   /* control: enables; bit 6 ISP failure flag */
#define FMC_ADDR REG32(0x5000C004)  /* ISP address */
#define FMC_DATA REG32(0x5000C008)  /* ISP data */
#define FMC_CMD REG32(0x5000C00C)   /* ISP command */
#define FMC_TRIG REG32(0x5000C010)  /* bit 0: write 1 to start, reads 1 while running */
#define FMC_CTL2 REG32(0x5000C01C)  /* bit 0: set while ISP is enabled (VC7xx) */
#define REG_LOCK REG32(0x50000100)  /* register write protection */
#define PWR_CTL REG32(0x50000200)   /* bit 2: flash controller clock (VC7xx) */

#define FMC_CTL_ISPEN 0x01u
#define FMC_CTL_FAIL 0x40u
#define PWR_CTL_FLASH_CLK 0x04u

/* ISP command codes */
#define ISP_READ 0x00u
#define ISP_READ_CID 0x0Bu
#define ISP_READ_DID 0x0Cu
#define ISP_PROGRAM 0x21u
#define ISP_PAGE_ERASE 0x22u
#define ISP_CHIP_ERASE 0x26u

#define FMC_PAGE_SIZE 0x200u

/* The chip's register-unlock sequence, written in this order to REG_LOCK. */
#define REG_UNLOCK_1 0x3Au
#define REG_UNLOCK_2 0x7Cu
#define REG_UNLOCK_3 0xE5u

/* A word of a byte buffer that may sit at any alignment. */
static inline uint32_t get_word(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline void put_word(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

#endif
