// Choosing a low level by core, adapter and port.
#include <gtest/gtest.h>

#include <cstring>

#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "lowlevel/lowlevels/ll_ftdi.h"
#include "lowlevel/lowlevels/ll_zulinkex_jtag.h"
#include "lowlevel/lowlevels/ll_zulinkex_swd.h"

namespace {

TEST(LowlevelRegistry, FindsByExactCoreAdapterAndPort) {
  struct Case {
    const char* arch;
    const char* adapter;
    int port;
    const debug_lowlevel* expected;
  };
  const Case cases[] = {
      {"Cortex-M0", "ZulinkEx", PORT_SWD, &ll_zulinkex_swd},
      {"Cortex-M3", "ZulinkEx", PORT_SWD, &ll_zulinkex_swd},
      {"Cortex-M0", "ZulinkEx", PORT_JTAG, &ll_zulinkex_jtag},
      {"Cortex-M3", "ZulinkEx", PORT_JTAG, &ll_zulinkex_jtag},
      {"Cortex-M0", "Zulink", PORT_JTAG, nullptr},   // the FTDI rows are Cortex-M3 only
      {"Cortex-M3", "Zulink", PORT_JTAG, &ll_ftdi_zulink},
      {"Cortex-M3", "Zulink", PORT_SWD, nullptr},    // and JTAG only
      {"Cortex-M3", "Olimex-OpenOCD", PORT_JTAG, &ll_ftdi_olimex},
      {"Cortex-M3", "Stellaris-ICDI", PORT_JTAG, &ll_ftdi_stellaris},
      {"Cortex-M3", "Amontec-JTAGkey", PORT_JTAG, &ll_ftdi_amontec},
      {"Cortex-M3", "KT-Link", PORT_JTAG, &ll_ftdi_ktlink},
      {"Cortex-M3", "NGX-USB-JTAG", PORT_JTAG, &ll_ftdi_ngx},
      {"Cortex-M3", "picoJTAG", PORT_JTAG, &ll_ftdi_pico},
      {"cortex-m3", "ZulinkEx", PORT_SWD, nullptr},  // case counts
      {"Cortex-M3", "zulinkex", PORT_SWD, nullptr},
      {"Cortex-M3", "Mar-Lin", PORT_SWD, nullptr},   // the partner adapter goes through the bridge
      {"Cortex-M4", "ZulinkEx", PORT_SWD, nullptr},
      {"Cortex-M3", "ZulinkEx", 2, nullptr},
      {nullptr, "ZulinkEx", PORT_SWD, nullptr},
      {"Cortex-M3", nullptr, PORT_SWD, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.arch ? c.arch : "null") << " " << (c.adapter ? c.adapter : "null")
                                      << " " << c.port);
    EXPECT_EQ(lowlevel_find(c.arch, c.adapter, c.port), c.expected);
  }
}

TEST(LowlevelRegistry, RowsInOrderEndedByTheEndRow) {
  int rows = 0;
  while (lowlevel_registry[rows].arch != nullptr) ++rows;
  EXPECT_EQ(rows, 15);
  EXPECT_STREQ(lowlevel_registry[0].adapter, "Zulink");
  EXPECT_STREQ(lowlevel_registry[14].adapter, "Rivet");
  EXPECT_EQ(lowlevel_registry[15].adapter, nullptr);
  EXPECT_EQ(lowlevel_registry[15].port, 2);
  EXPECT_EQ(lowlevel_registry[15].table, nullptr);
}

TEST(LowlevelRegistry, ZulinkExTableShapes) {
  struct Case {
    const debug_lowlevel* table;
    const char* name;
    uint32_t block;
  };
  const Case cases[] = {{&ll_zulinkex_swd, "zulinkex swd debug lowlevel", 1024},
                        {&ll_zulinkex_jtag, "zulinkex jtag debug lowlevel", 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const debug_lowlevel& t = *c.table;
    EXPECT_STREQ(t.name, c.name);
    EXPECT_EQ(t.getBlockSize(), c.block);
    // Every slot but readDhcsr is offered.
    const void* const* slots = reinterpret_cast<const void* const*>(&t.init);
    for (int i = 0; i < LL_SLOT_COUNT; ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(slots[i] == nullptr, i + 1 == 39);
    }
  }
  // KT-Link's table carries Amontec's name but opens, closes and resets its own chip.
  EXPECT_NE(&ll_ftdi_ktlink, &ll_ftdi_amontec);
  EXPECT_STREQ(ll_ftdi_ktlink.name, ll_ftdi_amontec.name);
  EXPECT_NE(ll_ftdi_ktlink.open, ll_ftdi_amontec.open);
  EXPECT_EQ(ll_ftdi_ngx.init, ll_ftdi_stellaris.init);  // NGX loads under the Stellaris-ICDI row
  for (const debug_lowlevel* t : {&ll_ftdi_zulink, &ll_ftdi_olimex, &ll_ftdi_stellaris, &ll_ftdi_ngx, &ll_ftdi_pico,
                                  &ll_ftdi_amontec, &ll_ftdi_ktlink}) {
    SCOPED_TRACE(t->name);
    EXPECT_EQ(t->getBlockSize(), 1024u);
    const void* const* slots = reinterpret_cast<const void* const*>(&t->init);
    for (int i = 0; i < LL_SLOT_COUNT; ++i) {
      SCOPED_TRACE(i + 1);
      const bool amontec_named = t == &ll_ftdi_amontec || t == &ll_ftdi_ktlink;
      EXPECT_EQ(slots[i] == nullptr, i + 1 == 39 || (i + 1 == 35 && amontec_named));
    }
  }
  // The two ZulinkEx tables share the operations on their common state.
  EXPECT_EQ(ll_zulinkex_jtag.close, ll_zulinkex_swd.close);
  EXPECT_EQ(ll_zulinkex_jtag.maskSwBreakpoints, ll_zulinkex_swd.maskSwBreakpoints);
  // The JTAG port's flush looks at the debug port's answers to what it sends.
  EXPECT_NE(ll_zulinkex_jtag.flush, ll_zulinkex_swd.flush);
}

}  // namespace
