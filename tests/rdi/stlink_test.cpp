// The ST-Link bridge: the adapter name "ST-Link" on a Cortex-M3 device takes
// the outside library's table (a stand-in forwarding to zusim).
#include <dlfcn.h>
#include <gmock/gmock.h>

#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/bridges/stlink_bridge.h"
#include "lowlevel/adapter/variant.h"
#include "platform/paths.h"
#include "rdi_fixture.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace rditest {
namespace {

class StLink : public RdiTarget {
 protected:
  void TearDown() override {
    RdiTarget::TearDown();
    if (standin_ != nullptr) dlclose(standin_);
    stlink_bridge_reset();
    devdb_reset();
  }
  // The stand-in as the driver will find it, for its controls and journal.
  void open_standin() {
    host_->install_stlink();
    standin_ = dlopen((host_->install() + "/ISTlink.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(standin_, nullptr) << dlerror();
  }
  void control(const char* key, int value) {
    reinterpret_cast<void (*)(const char*, int)>(dlsym(standin_, "istlink_control"))(key, value);
  }
  std::string journal() { return reinterpret_cast<const char* (*)()>(dlsym(standin_, "istlink_journal"))(); }

  void* standin_ = nullptr;
};

TEST_F(StLink, ConnectsWithTheResetCatchAndDebugsThroughTheOutsideTable) {
  ASSERT_TRUE(start_sim());
  host_->add_chip({"TESTM3"});
  configure("TESTM3", "ST-Link");
  open_standin();
  ASSERT_TRUE(host_->load());
  ASSERT_EQ(host_->open(), 0) << host_->all_lines();
  EXPECT_THAT(journal(), StartsWith("getDebugInterface\ninit ST-Link\nconnect\nhalt\n"
                                    "write 0xE000EDFC 0x01000401\nresetHalt\nwrite 0xE000EDFC 0x01000000\n"));

  EXPECT_EQ(pc(), sym_.resetHandler);  // no low level: through the table's registers
  EXPECT_EQ(host_->read_word(0), uint8_t(image_[0]) | uint32_t(uint8_t(image_[1])) << 8 |
                                     uint32_t(uint8_t(image_[2])) << 16 | uint32_t(uint8_t(image_[3])) << 24);
  RDI_PointHandle wh = 5;
  EXPECT_EQ(host_->vec->setwatch(host_->agent, 0x20000000, 0, 56, 0xFFFFFFFC, 0, &wh), RDIError_CantSetPoint);
  EXPECT_EQ(wh, 5u);
  EXPECT_EQ(host_->vec->clearwatch(host_->agent, 0), RDIError_NoSuchPoint);
  run_to_main();
  EXPECT_EQ(host_->step(1), 0);
  EXPECT_NE(pc(), sym_.main);

  EXPECT_EQ(host_->close(), 0);
  EXPECT_THAT(journal(), HasSubstr("disconnect 1\n"));
}

TEST_F(StLink, BridgeStateAfterConnect) {
  ASSERT_TRUE(start_sim());
  host_->add_chip({"TESTM3"});
  host_->install_stlink();
  variant_select(VARIANT_RDI);
  platform::set_install_dir_from(host_->install() + "/");
  ASSERT_TRUE(config_loadFrom((host_->install() + "/global.xml").c_str()));
  ASSERT_TRUE(device_load("TESTM3"));
  adapter_setting s{};
  std::snprintf(s.adapterName, sizeof s.adapterName, "ST-Link");
  s.clock = 1000000;
  s.resetType = RESET_SYSTEM;
  const uplevel* t = uplevel_find("ST-Link", "Cortex-M3");
  ASSERT_EQ(t, &uplevel_stlink);
  EXPECT_EQ(uplevel_find("ST-Link", "Cortex-M0"), nullptr);
  ASSERT_EQ(t->init(device_get(), &s), 1);
  EXPECT_EQ(t->pollState(), UPLEVEL_DISCONNECTED);
  ASSERT_EQ(t->connect(), 1);
  EXPECT_EQ(t->getStopReason(), STOP_RESET);
  EXPECT_EQ(t->pollState(), UPLEVEL_HALTED);
  EXPECT_EQ(t->getLowlevel(), nullptr);
  EXPECT_EQ(t->connect(), 1);  // already connected
  t->disconnect(0);
  EXPECT_EQ(t->pollState(), UPLEVEL_DISCONNECTED);
  variant_reset();
}

struct failure_case {
  const char* name;
  const char* debugger;
  bool library;
  const char* control;  // stand-in control set to 1, or null
  const char* text;
};

const failure_case kFailures[] = {
    {"NoLibrary", "Cortex-M3", false, nullptr, "Could not load the dependent dll"},
    {"NullTable", "Cortex-M3", true, "null-table", "Could not load the dependent dll"},
    {"InitRefused", "Cortex-M3", true, "refuse-init", "Bad device name, context init failed !"},
    {"ConnectRefused", "Cortex-M3", true, "refuse-connect", "Connect failed, check config and cable connection"},
    {"CortexM0", "Cortex-M0", true, nullptr, "adapter not support the chip arch"},
};

TEST_F(StLink, FailuresShowTheirTextOnce) {
  for (const failure_case& c : kFailures) {
    SCOPED_TRACE(c.name);
    host_.reset();
    host_ = std::make_unique<rdihost::RdiHost>();
    host_->add_chip({"CHIP", c.debugger});
    configure("CHIP", "ST-Link");
    if (c.library) open_standin();
    if (c.control != nullptr) control(c.control, 1);
    ASSERT_TRUE(host_->load());
    EXPECT_EQ(host_->open(), RDIError_SoftInitialiseError);
    ASSERT_EQ(host_->boxes.size(), 1u);
    EXPECT_EQ(host_->boxes[0].text, c.text);
    EXPECT_EQ(host_->boxes[0].caption, "RDI");
    EXPECT_THAT(host_->all_lines(), HasSubstr(std::string("\nzurdi error:") + c.text));
    host_.reset();
    if (standin_ != nullptr) {
      control("null-table", 0);
      control("refuse-init", 0);
      control("refuse-connect", 0);
      dlclose(standin_);
      standin_ = nullptr;
    }
  }
}

}  // namespace
}  // namespace rditest
