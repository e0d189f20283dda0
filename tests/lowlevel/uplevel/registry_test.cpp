// The registry picks a table by exact adapter and core names.
#include <gtest/gtest.h>

#include "lowlevel/uplevel/uplevel.h"
#include "lowlevel/bridges/uplevel_bridge.h"
#include "lowlevel/uplevel/uplevel_cmx.h"

namespace {

TEST(UplevelRegistry, FindsByExactAdapterAndCore) {
  struct row {
    const char* adapter;
    const char* core;
    const uplevel* expected;
  };
  const row rows[] = {
      {"ZulinkEx", "Cortex-M3", &uplevel_cmx},
      {"ZulinkEx", "Cortex-M0", &uplevel_cmx},
      {"Rivet", "Cortex-M0", &uplevel_cmx},
      {"Amontec-JTAGkey", "Cortex-M3", &uplevel_cmx},
      {"Zulink", "Cortex-M0", nullptr},     // the FTDI adapters serve the M3 only
      {"ZulinkEx", "cortex-m3", nullptr},   // case counts
      {"zulinkex", "Cortex-M3", nullptr},
      {"Mar-Lin", "Cortex-M3", &uplevel_bridge},  // the partner bridge
      {"Mar-Lin", "Cortex-M0", &uplevel_bridge},
      {nullptr, "Cortex-M3", nullptr},
      {"ZulinkEx", nullptr, nullptr},
      {"ZulinkEx", "Cortex-M4", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.adapter ? r.adapter : "(null)") + " / " + (r.core ? r.core : "(null)"));
    EXPECT_EQ(uplevel_find(r.adapter, r.core), r.expected);
  }
}

}  // namespace
