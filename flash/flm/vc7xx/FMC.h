/* ISP operations of the VC7xx flash controller. Each answers 0, or -1 when
 * the controller flagged the operation as failed (the flag is cleared). */
#ifndef FLASH_FLM_VC7XX_FMC_H
#define FLASH_FLM_VC7XX_FMC_H

#include "fmc_regs.h"

/* Opens the protected registers: the unlock sequence written to REG_LOCK. */
void UnlockRegister(void);
/* Waits until the controller has finished the command under way. */
void FMC_WaitIdle(void);
int FMC_Op(uint32_t op, uint32_t address, const uint32_t *wdata, uint32_t *rdata);
int FMC_Write(uint32_t address, uint32_t data);
int FMC_Read(uint32_t address, uint32_t *data);
int FMC_Erase(uint32_t address);

#endif
