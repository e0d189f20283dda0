// The partner bridge's place in the registries and the shape of its tables.
#include <gtest/gtest.h>

#include "lowlevel/errors.h"
#include "lowlevel/flashport/fp_port.h"
#include "lowlevel/uplevel/uplevel.h"
#include "lowlevel/bridges/uplevel_bridge.h"

TEST(PartnerBridge, RegistriesHandTheBridgeToTheMarLinAdapter) {
  for (const char* core : {"Cortex-M0", "Cortex-M3"}) EXPECT_EQ(uplevel_find("Mar-Lin", core), &uplevel_bridge);
  EXPECT_EQ(uplevel_find("mar-lin", "Cortex-M0"), nullptr) << "adapter names match exactly";
  const fp_port* bridge = fp_port_find(FP_ALGO_ELF, "MAR-anything");
  ASSERT_NE(bridge, nullptr);
  EXPECT_NE(bridge, &fp_port_elf);
  EXPECT_EQ(fp_port_find(FP_ALGO_ELF, "ZulinkEx"), &fp_port_elf);
  // The bridge has no indexed watchpoint operations.
  EXPECT_EQ(uplevel_bridge.setWatchpointIndexed, nullptr);
  EXPECT_EQ(uplevel_bridge.clearWatchpointAt, nullptr);
}

TEST(PartnerBridge, FlashPortWithoutAPluginFailsWithTheLoadCode) {
  uplevel_bridge_reset();
  error_clear();
  const fp_port* bridge = fp_port_find(FP_ALGO_ELF, "Mar-Lin");
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->loadDriver(), 0);
  EXPECT_EQ(last_error, ERR_LOAD_DLL);
  error_clear();
  EXPECT_EQ(bridge->eraseChip(nullptr), 0);
  EXPECT_EQ(uplevel_bridge.connect(), 0);
  EXPECT_EQ(last_error, ERR_LOAD_DLL) << "the first reason stays";
  EXPECT_EQ(uplevel_bridge.getLowlevel(), nullptr);
  error_clear();
}
