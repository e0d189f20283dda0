// Register views over a fake register block.
#include <cstring>
#include <string>

#include "agdi/agdi_state.h"
#include "agdi/regview.h"
#include "unit_fixture.h"

namespace agdi_test {
namespace {

uint32_t g_block[UPLEVEL_REG_WORDS];

uplevel block_uplevel() {
  uplevel up{};
  up.readRegBlock = [](uint32_t* b) { std::memcpy(b, g_block, sizeof g_block); };
  up.writeRegBlock = [](const uint32_t* b) { std::memcpy(g_block, b, sizeof g_block); };
  return up;
}
const uplevel kUp = block_uplevel();

class RegviewTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    for (uint32_t i = 0; i < 16; ++i) g_block[i] = 0x1000 + i;
    g_block[16] = 0xF9000123;  // N Z C V Q T, exception 0x123
    g_block[17] = 0x20001000;
    g_block[18] = 0x20002000;
    g_block[19] = 0x03020101;  // CONTROL 3, FAULTMASK 2, BASEPRI 1, PRIMASK 1
    agdi_uplevel = &kUp;
  }
  void TearDown() override {
    agdi_uplevel = nullptr;
    DriverTest::TearDown();
  }
  std::string text(const core_table* t, uint32_t code) {
    uint8_t value[8];
    char out[32] = {};
    t->format(code, value, out);
    return out;
  }
};

TEST_F(RegviewTest, FormatTableForBothCores) {
  struct kase {
    uint32_t code;
    const char* m3;
    const char* m0;
  };
  const kase cases[] = {
      {0, "0x00001000", "0x00001000"}, {15, "0x0000100F", "0x0000100F"}, {REG_MSP, "0x20001000", "0x20001000"},
      {REG_XPSR, "0xF9000123", "0xF9000123"}, {REG_BASEPRI, "0x01", "0x01"}, {REG_PRIMASK, "1", "1"},
      {REG_FAULTMASK, "2", "2"}, {REG_CONTROL, "0x03", "0x03"}, {REG_MODE, "Handler", "Handler"},
      {REG_PRIVILEGE, "Unprivileged", "Unprivileged"}, {REG_STACK, "PSP", "PSP"}, {REG_ZERO_INT, "0", "0"},
      {REG_ZERO_REAL, "0.00000000", "0.00000000"}, {REG_N, "1", "1"}, {2053, "1", "1"}, {REG_T, "1", "1"},
      {REG_IT, "0x00000000", "0x00000000"}, {REG_ISR, "0x00000123", "0x00000123"}, {REG_EMPTY, "?", "?"},
  };
  for (const kase& k : cases) {
    EXPECT_EQ(text(&core_table_m3, k.code), k.m3) << k.code;
    EXPECT_EQ(text(&core_table_m0, k.code), k.m0) << k.code;
  }
  // Exception 0x100 is a handler on ARMv7-M only; 0x20 on both.
  g_block[16] = 0x01000100;
  EXPECT_EQ(text(&core_table_m3, REG_MODE), "Handler");
  EXPECT_EQ(text(&core_table_m0, REG_MODE), "Thread");
  g_block[16] = 0x01000020;
  EXPECT_EQ(text(&core_table_m0, REG_MODE), "Handler");
  // M0 takes PRIMASK from bit 0 and CONTROL from bits 24-25 only.
  g_block[19] = 0xFE0000FE;
  EXPECT_EQ(text(&core_table_m0, REG_PRIMASK), "0");
  EXPECT_EQ(text(&core_table_m0, REG_CONTROL), "0x02");
  EXPECT_EQ(text(&core_table_m3, REG_CONTROL), "0xFE");
}

TEST_F(RegviewTest, WritesChangeOnlyTheirField) {
  const uint32_t zero = 0, one = 1, all = 0xFFFFFFFF;
  core_table_m3.write(REG_N, &zero);
  EXPECT_EQ(g_block[16], 0x79000123u);
  core_table_m3.write(REG_N, &one);
  EXPECT_EQ(g_block[16], 0xF9000123u);
  core_table_m3.write(REG_ISR, &zero);
  EXPECT_EQ(g_block[16], 0xF9000000u);
  core_table_m3.write(REG_IT, &all);
  EXPECT_EQ(g_block[16], 0xF9000000u | 0x0600FC00u);
  core_table_m3.write(REG_PC, &all);
  EXPECT_EQ(g_block[15], all);
  g_block[19] = 0;
  core_table_m0.write(REG_CONTROL, &all);
  EXPECT_EQ(g_block[19], 3u << 24);
  core_table_m0.write(REG_PRIMASK, &all);
  EXPECT_EQ(g_block[19], (3u << 24) | 1u);
  const uint32_t before[UPLEVEL_REG_WORDS] = {};
  std::memcpy(const_cast<uint32_t*>(before), g_block, sizeof g_block);
  core_table_m3.write(9999, &all);  // unknown: written back unchanged
  EXPECT_EQ(std::memcmp(before, g_block, sizeof g_block), 0);
}

TEST_F(RegviewTest, RefreshMarksAndTables) {
  agdi_state().coreTable = core_select("CORTEX-M0");
  agdi_regview* v = regview_descriptor();
  // The item list without Q, IT, BASEPRI and FAULTMASK: 31 items.
  EXPECT_EQ(v->itemCount, 31u);
  EXPECT_EQ(sizeof(agdi_reg_item), 65u);
  agdi_reg_item* r0 = &v->items[0];
  r0->changed = r0->redraw = 0;
  v->refresh(r0);
  EXPECT_EQ(r0->changed, 1);
  EXPECT_EQ(r0->redraw, 1);
  v->refresh(r0);
  EXPECT_EQ(r0->changed, 0);
  EXPECT_EQ(r0->redraw, 1);
  v->refresh(r0);
  EXPECT_EQ(r0->redraw, 0);
  v->refresh(nullptr);
  for (uint32_t i = 0; i < v->itemCount; ++i) {
    EXPECT_NE(std::string(v->items[i].name), "Q");
    EXPECT_NE(std::string(v->items[i].name), "BASEPRI");
  }
  agdi_state().coreTable = core_select("Cortex-M3");
  EXPECT_EQ(regview_descriptor()->itemCount, 35u);
}

}  // namespace
}  // namespace agdi_test
