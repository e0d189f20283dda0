/* ISP operations of the VZ900 flash controller. Each answers 0, or -1 when
 * the controller flagged the operation as failed (the flag is cleared). */
#ifndef FLASH_FLM_VZ900_FMC_H
#define FLASH_FLM_VZ900_FMC_H

#include "fmc_regs.h"

/* Opens the protected registers: the unlock sequence written to REG_LOCK. */
void UnlockRegister(void);
/* Waits until the controller has finished the command under way. */
void FMC_WaitIdle(void);
int FMC_Op(uint32_t cmd, uint32_t address, const uint32_t *wdata, uint32_t *rdata);
int FMC_Write(uint32_t address, uint32_t data);
int FMC_Read(uint32_t address, uint32_t *data);
int FMC_Erase(uint32_t address);
int FMC_ChipErase(void);
int FMC_ReadID(uint32_t cmd, uint32_t *data);
uint32_t ReadData(uint32_t addr_start, uint32_t addr_end, uint32_t data_test);
void WriteData(uint32_t addr_start, uint32_t addr_end, uint32_t data_test);

#endif
