/* ISP operations of the VC7xx flash controller. */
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

int FMC_Op(uint32_t op, uint32_t address, const uint32_t *wdata, uint32_t *rdata) {
  FMC_WaitIdle();
  FMC_CMD = op;
  FMC_ADDR = address;
  if (wdata) FMC_DATA = *wdata;
  FMC_TRIG = 1u;
  __asm volatile("isb" ::: "memory");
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
