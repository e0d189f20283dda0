// The debug port's power-up and target memory through the MEM-AP with SWD
// register packets, as the ZulinkEx and Mar-Lin SWD low levels do them. Memory:
// SELECT, CSW, TAR, then DRW; reads are posted and the data comes back through
// RDBUFF; blocks get a fresh TAR at every 1 KB boundary, as auto-increment is
// only guaranteed inside 1 KB.
#pragma once

#include <cstdint>

#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/wire/lowlevel_cmd.h"

struct swd_memap_link {
  const lowlevel_cmd_swd* cmd;   // the encoder; null: no access
  int (*send)();                 // sends the queued batch; 1 when it went out
  int (*exchange)(uint32_t n);   // sends, receives n reply bytes in bit order; 0 when not sent
};

void swd_memap_queue_write(const swd_memap_link& l, uint32_t size, uint32_t addr, uint32_t value);
int swd_memap_write(const swd_memap_link& l, uint32_t size, uint32_t addr, uint32_t value);
// False when no reply came; *value then holds 0xFFFFFFFF shifted like a word.
bool swd_memap_read(const swd_memap_link& l, uint32_t size, uint32_t addr, uint32_t* value);
void swd_memap_writeBlock(const swd_memap_link& l, uint32_t addr, const uint8_t* data, uint32_t count);
void swd_memap_readBlock(const swd_memap_link& l, uint32_t addr, uint32_t* words, uint32_t count);

// powerUp: read IDCODE, clear a sticky error (ABORT STKERRCLR), request system
// and debug power (CTRL/STAT), one exchange; then the flash patch unit set up
// over `mem`. 1/0.
int swd_powerUp(const swd_memap_link& l, ll_breakpoints& bp, const ll_memory& mem);
