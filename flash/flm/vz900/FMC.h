/* ISP operations of the VZ900 flash controller. Each answers 0, or -1 when
 * the controller flagged the operation as failed (the flag is cleared). */
#ifndef FLASH_FLM_VZ900_FMC_H
#define FLASH_FLM_VZ900_FMC_H

#include "fmc_regs.h"

int FMC_Write(uint32_t address, uint32_t data);
int FMC_Read(uint32_t address, uint32_t *data);
int FMC_Erase(uint32_t address);
int FMC_ChipErase(void);
int FMC_ReadID(uint32_t cmd, uint32_t *data);
uint32_t ReadData(uint32_t addr_start, uint32_t addr_end, uint32_t data_test);
void WriteData(uint32_t addr_start, uint32_t addr_end, uint32_t data_test);

#endif
