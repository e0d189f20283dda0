#include "lowlevel/wire/cmd_marlin.h"

#include "lowlevel/wire/cmd_zulinkex.h"

namespace {

void writeDP(uint32_t addr, uint32_t value) { zx_swd_queueWrite(addr, value, false, false); }
void writeAP(uint32_t addr, uint32_t value) { zx_swd_queueWrite(addr, value, true, false); }
void writeAPBlock(uint32_t addr, const uint8_t* data, uint16_t count) {
  zx_swd_queueBlockWrite(addr, data, count, false);
}

// The read requests carry no data, so they are the ZulinkEx ones.
uint32_t readDP(uint32_t addr) { return zulinkex_swd_cmd.readDP(addr); }
uint32_t readAP(uint32_t addr) { return zulinkex_swd_cmd.readAP(addr); }
uint32_t readAPBlock(uint32_t addr, uint16_t count) { return zulinkex_swd_cmd.readAPBlock(addr, count); }

uint32_t getReadValue() { return zx_swd_takeWord(false); }
uint32_t getReadBlock(uint32_t* words, uint16_t count) { return zx_swd_takeBlock(words, count, false); }

}  // namespace

const lowlevel_cmd_swd marlin_swd_cmd = {
    .name = "marlin swd cmd",
    .writeDP = writeDP,
    .writeAP = writeAP,
    .writeAPBlock = writeAPBlock,
    .readDP = readDP,
    .readAP = readAP,
    .readAPBlock = readAPBlock,
    .getReadValue = getReadValue,
    .getReadBlock = getReadBlock,
};
