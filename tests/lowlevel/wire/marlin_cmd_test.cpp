// "marlin swd cmd": ZulinkEx SWD packets with data as it is, not mirrored.
#include <gtest/gtest.h>

#include <vector>

#include "lowlevel/wire/cmd_marlin.h"
#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/ll_rivet.h"
#include "lowlevel/wire/lowlevel_cmd.h"

namespace {

std::vector<uint8_t> queued() { return {cmd_buf, cmd_buf + cmd_len}; }

TEST(MarlinSwdCmd, PacketsCarryDataUnmirrored) {
  const uint8_t block[] = {0x01, 0x02, 0x03, 0x04, 0x80, 0x40, 0x20, 0x10};
  struct Case {
    const char* what;
    void (*queue)(const uint8_t* block);
    std::vector<uint8_t> bytes;
    uint32_t reply;
  } cases[] = {
      {"writeAP", [](const uint8_t*) { marlin_swd_cmd.writeAP(0xC, 0x12345678); }, {0x41, 0x0D, 0x78, 0x56, 0x34, 0x12}, 0},
      {"writeDP", [](const uint8_t*) { marlin_swd_cmd.writeDP(0x4, 0x50000000); }, {0x41, 0x04, 0x00, 0x00, 0x00, 0x50}, 0},
      {"readDP", [](const uint8_t*) { marlin_swd_cmd.readDP(0x0); }, {0x40, 0x00}, 4},
      {"readAP", [](const uint8_t*) { marlin_swd_cmd.readAP(0xF); }, {0x40, 0x0D}, 4},
      {"readAPBlock", [](const uint8_t*) { marlin_swd_cmd.readAPBlock(0xC, 0x0104); }, {0x42, 0x0D, 0x04, 0x01}, 0x104},
      {"readAPBlock 0", [](const uint8_t*) { marlin_swd_cmd.readAPBlock(0xC, 0); }, {}, 0},
      {"writeAPBlock", [](const uint8_t* b) { marlin_swd_cmd.writeAPBlock(0xC, b, 8); },
       {0x43, 0x0D, 0x08, 0x00, 0x01, 0x02, 0x03, 0x04, 0x80, 0x40, 0x20, 0x10}, 0},
      {"writeAPBlock 0", [](const uint8_t* b) { marlin_swd_cmd.writeAPBlock(0xC, b, 0); }, {}, 0},
  };
  for (const Case& c : cases) {
    cmd_reset();
    c.queue(block);
    EXPECT_EQ(queued(), c.bytes) << c.what;
  }
}

TEST(MarlinSwdCmd, RepliesAreTakenAsTheyCame) {
  cmd_reset();
  const uint8_t reply[] = {0x01, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0xAA};
  std::copy(std::begin(reply), std::end(reply), cmd_buf);
  cmd_replyLen = sizeof reply;
  EXPECT_EQ(marlin_swd_cmd.getReadValue(), 1u);  // mirrored, it would be 0x80
  uint32_t words[3] = {0, 0, 0};
  EXPECT_EQ(marlin_swd_cmd.getReadBlock(words, 11), 2u);  // a partial word is no word
  EXPECT_EQ(words[0], 0x12345678u);
  EXPECT_EQ(words[1], 0xFFFFFFFFu);  // the reply ran out
  EXPECT_EQ(marlin_swd_cmd.getReadBlock(words, 3), 0u);
}

TEST(MarlinSwdCmd, ABlockThatDoesNotFitIsNotQueuedInPart) {
  cmd_reset();
  std::vector<uint8_t> data(4000, 0x5A);
  marlin_swd_cmd.writeAPBlock(0xC, data.data(), 4000);
  marlin_swd_cmd.writeAPBlock(0xC, data.data(), 4000);
  const uint32_t before = cmd_len;
  marlin_swd_cmd.writeAPBlock(0xC, data.data(), 4000);  // 10,240 would be passed
  EXPECT_EQ(cmd_len, before);
  EXPECT_TRUE(cmd_overflowed());
  cmd_reset();
}

// The shipped adapter tables have no "Rivet" row: the registry routes the name
// to the table, but its init cannot load a plug-in.
TEST(RivetRegistry, RoutedButNotLoadableWithTheShippedAdapterTable) {
  EXPECT_EQ(lowlevel_find("Cortex-M0", "Rivet", PORT_SWD), &ll_rivet);
  EXPECT_EQ(lowlevel_find("Cortex-M3", "Rivet", PORT_SWD), &ll_rivet);
  EXPECT_EQ(lowlevel_find("Cortex-M3", "Rivet", PORT_JTAG), nullptr);
  EXPECT_STREQ(ll_rivet.name, "rivlink sed debug lowlevel");
  EXPECT_EQ(ll_rivet.getBlockSize(), 64u);
  EXPECT_NE(ll_rivet.readDhcsr, nullptr);
  errors_reset();
  EXPECT_EQ(ll_rivet.init(nullptr), 0);
  EXPECT_EQ(last_error, ERR_INVALID_ADAPTER_NAME);
  errors_reset();
}

}  // namespace
