#include "lowlevel/wire/cmd_marlin.h"

#include <cstring>

#include "lowlevel/wire/cmd_zulinkex.h"

namespace {

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void write_reg(uint32_t addr, uint32_t value, bool ap) {
  uint8_t* p = cmd_reserve(6);
  if (p == nullptr) return;
  p[0] = ZX_SWD_WRITE;
  p[1] = zx_swd_addr(addr, ap);
  put_le32(p + 2, value);
}

void writeDP(uint32_t addr, uint32_t value) { write_reg(addr, value, false); }
void writeAP(uint32_t addr, uint32_t value) { write_reg(addr, value, true); }

// A block goes in whole or not at all, as every packet does.
void writeAPBlock(uint32_t addr, const uint8_t* data, uint16_t count) {
  if (count == 0) return;
  uint8_t* p = cmd_reserve(4u + count);
  if (p == nullptr) return;
  p[0] = ZX_SWD_BLOCK_WRITE;
  p[1] = zx_swd_addr(addr, true);
  p[2] = uint8_t(count);
  p[3] = uint8_t(count >> 8);
  std::memcpy(p + 4, data, count);
}

// The read requests carry no data, so they are the ZulinkEx ones.
uint32_t readDP(uint32_t addr) { return zulinkex_swd_cmd.readDP(addr); }
uint32_t readAP(uint32_t addr) { return zulinkex_swd_cmd.readAP(addr); }
uint32_t readAPBlock(uint32_t addr, uint16_t count) { return zulinkex_swd_cmd.readAPBlock(addr, count); }

uint32_t getReadValue() { return cmd_getWord(); }

uint32_t getReadBlock(uint32_t* words, uint16_t count) {
  const uint32_t n = count / 4u;
  for (uint32_t i = 0; i < n; ++i) words[i] = cmd_getWord();
  return n;
}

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
