/* ISP operations of the VZ900 flash controller. */
#include "FMC.h"

void UnlockRegister(void) {
  REG_LOCK = REG_UNLOCK_1;
  REG_LOCK = REG_UNLOCK_2;
  REG_LOCK = REG_UNLOCK_3;
}

void FMC_WaitIdle(void) {
  while (FMC_TRIG & 1u) {
  }
}

/* One ISP command. The command is waited for before the failure flag and the
 * data word are looked at: both are only valid once it has finished. */
int FMC_Op(uint32_t cmd, uint32_t address, const uint32_t *wdata, uint32_t *rdata) {
  FMC_WaitIdle();
  FMC_CMD = cmd;
  FMC_ADDR = address;
  if (wdata) FMC_DATA = *wdata;
  FMC_TRIG = 1u;
  FMC_WaitIdle();
  if (FMC_CTL & FMC_CTL_FAIL) {
    FMC_CTL = FMC_CTL;  /* writing the flag back clears it */
    return -1;
  }
  if (rdata) *rdata = FMC_DATA;
  return 0;
}

int FMC_Write(uint32_t address, uint32_t data) { return FMC_Op(ISP_PROGRAM, address, &data, 0); }

int FMC_Read(uint32_t address, uint32_t *data) { return FMC_Op(ISP_READ, address, 0, data); }

int FMC_Erase(uint32_t address) { return FMC_Op(ISP_PAGE_ERASE, address, 0, 0); }

int FMC_ChipErase(void) { return FMC_Op(ISP_CHIP_ERASE, 0, 0, 0); }

int FMC_ReadID(uint32_t cmd, uint32_t *data) {
  return FMC_Op(cmd ? ISP_READ_CID : ISP_READ_DID, 0, 0, data);
}

uint32_t ReadData(uint32_t addr_start, uint32_t addr_end, uint32_t data_test) {
  uint32_t differ = 0;
  for (uint32_t a = addr_start; a < addr_end; a += 4) {
    uint32_t word = 0;
    FMC_Read(a, &word);
    if (word != data_test) ++differ;
  }
  return differ;
}

void WriteData(uint32_t addr_start, uint32_t addr_end, uint32_t data_test) {
  for (uint32_t a = addr_start; a < addr_end; a += 4) FMC_Write(a, data_test);
}
