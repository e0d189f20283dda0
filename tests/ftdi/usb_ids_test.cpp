// Which USB devices the FTDI adapters consider: each adapter row's low level,
// through the real plug-in and libftdi, against devices presented by the
// libusb shim. Every row finds its adapter by its own ID pairs; a chip without
// MPSSE (an FT232R serial cable) is never opened, whatever IDs it carries; a
// device the system refuses to open is named as such on the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "libusb_shim.h"
#include "adapters/Rivet/zulink2.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/adapter/adapter_usb_ids.h"
#include "lowlevel/adapter/variant.h"
#include "lowlevel/errors.h"
#include "lowlevel/lowlevels/debug_lowlevel.h"
#include "marlin/ice.h"
#include "platform/paths.h"
#include "zuflash/zuflash_entry.h"

namespace {

using libusb_shim::device;
using libusb_shim::devices;

constexpr uint16_t kFt2232d = 0x0500, kFt2232h = 0x0700, kFt232r = 0x0600;
const device kSerialCable{0x0403, 0x6001, kFt232r};

class FtdiUsbIds : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_install_dir_from(std::string(TARVEX_BIN_DIR) + "/");
    errors_reset();
  }
  void TearDown() override {
    adapter_reset();
    variant_reset();
    devices().clear();
  }
  // Loads the row's low level and opens its adapter; 1 when it opened.
  static int open_row(const char* row, int port = PORT_JTAG) {
    variant_select(std::string(row) == "JTAGkey" ? VARIANT_KEIL : VARIANT_ZUFLASH);
    const debug_lowlevel* ll = lowlevel_find("Cortex-M3", row, port);
    if (ll == nullptr) return -1;
    if (ll->init(nullptr) == 0) return -2;
    const int opened = ll->open(300000);
    if (opened) ll->close();
    ll->unload();
    return opened;
  }
};

// Every pair of every row on its own, among a serial cable, a serial chip that
// carries the same pair (before it in enumeration order) and the devices of
// every other row.
TEST_F(FtdiUsbIds, EveryRowFindsItsAdapterByEachOfItsPairsAndNeverASerialChip) {
  for (const adapter_usb_id& wanted : adapter_ftdi_ids) {
    SCOPED_TRACE(std::string(wanted.adapter) + " " + std::to_string(wanted.vid) + ":" + std::to_string(wanted.pid));
    devices() = {kSerialCable, {wanted.vid, wanted.pid, kFt232r}};
    for (const adapter_usb_id& other : adapter_ftdi_ids)
      if (!adapter_ftdi_id_matches(wanted.adapter, other.vid, other.pid))
        devices().push_back({other.vid, other.pid, kFt2232d});
    devices().push_back({wanted.vid, wanted.pid, wanted.vid == 0x15ba && wanted.pid == 0x002b ? kFt2232h : kFt2232d});
    ASSERT_EQ(open_row(wanted.adapter), 1);
    const device& adapter = devices().back();
    EXPECT_EQ(adapter.opens, 1);
    EXPECT_EQ(adapter.claimed, 1);
    EXPECT_GT(adapter.bytesOut, 0u);  // the set-up and clock went to this chip
    for (size_t i = 0; i + 1 < devices().size(); ++i) EXPECT_EQ(devices()[i].opens, 0) << "device " << i;
    adapter_reset();
  }
}

TEST_F(FtdiUsbIds, ARowWithoutItsAdapterOpensNothingElse) {
  devices() = {kSerialCable, {0x0403, 0x6010, kFt2232d}, {0x0403, 0xbcd9, kFt2232d}};
  for (const char* row : {"Olimex-OpenOCD", "KT-Link", "Amontec-JTAGkey"}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(open_row(row), 0);
    EXPECT_FALSE(adapter_access_denied());
  }
  for (const device& d : devices()) EXPECT_EQ(d.opens, 0);
}

TEST_F(FtdiUsbIds, OnlyASerialCableIsNeverTakenForAnAdapter) {
  devices() = {kSerialCable, {0x0403, 0x6010, kFt232r}};
  for (const char* row : {"Zulink", "NGX-USB-JTAG", "picoJTAG"}) EXPECT_EQ(open_row(row), 0) << row;
  for (const device& d : devices()) EXPECT_EQ(d.opens, 0);
}

// The Part's line stays; the cause follows it.
TEST_F(FtdiUsbIds, AnAdapterRefusedByTheSystemIsNamedAfterTheError) {
  devices() = {{0x0403, 0xbbe2, kFt2232d, /*denied=*/true}};
  EXPECT_EQ(open_row("KT-Link"), 0);
  EXPECT_TRUE(adapter_access_denied());
  error_raise(ERR_ADAPTER_NOT_FOUND);
  testing::internal::CaptureStderr();
  print_last_error();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.substr(0, said.find('\n') + 1), "Error occurs:Adapter not found\n");
  EXPECT_NE(said.find("\nCause: permission denied"), std::string::npos) << said;
  EXPECT_NE(said.find("USB adapters on Linux"), std::string::npos) << said;

  // Absent rather than refused: the line alone.
  devices() = {kSerialCable};
  EXPECT_EQ(open_row("KT-Link"), 0);
  error_raise(ERR_ADAPTER_NOT_FOUND);
  testing::internal::CaptureStderr();
  print_last_error();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error occurs:Adapter not found\n");
}

// The same through libusb for the vendor-class adapter.
TEST_F(FtdiUsbIds, AZulinkExRefusedByTheSystemIsNoted) {
  devices() = {{zulink2_vendor_id(), zulink2_product_id(), 0x0100, /*denied=*/true}};
  EXPECT_EQ(open_row("ZulinkEx", PORT_SWD), 0);
  EXPECT_TRUE(adapter_access_denied());
  devices() = {};
  EXPECT_EQ(open_row("ZulinkEx", PORT_SWD), 0);
  EXPECT_FALSE(adapter_access_denied());
}

// The shipped udev rules hold a rule for every pair the programs open by,
// each for the plugdev group, mode 0660 and the logged-in user.
TEST(UdevRules, CoverEveryAdapterPair) {
  std::ifstream in(std::string(TARVEX_BIN_DIR) + "/60-tarvex.rules");
  ASSERT_TRUE(in) << "no rules file beside the programs";
  std::stringstream text;
  text << in.rdbuf();
  const std::string rules = text.str();
  const auto has_rule = [&](const char* subsystem, const char* attr, uint16_t vid, uint16_t pid) {
    char want[160];
    std::snprintf(want, sizeof want, "SUBSYSTEM==\"%s\", %s{idVendor}==\"%04x\", %s{idProduct}==\"%04x\", ", subsystem,
                  attr, vid, attr, pid);
    const size_t at = rules.find(want);
    if (at == std::string::npos) return false;
    const std::string line = rules.substr(at, rules.find('\n', at) - at);
    return line.find("MODE=\"0660\"") != std::string::npos && line.find("GROUP=\"plugdev\"") != std::string::npos &&
           line.find("TAG+=\"uaccess\"") != std::string::npos;
  };
  EXPECT_TRUE(has_rule("usb", "ATTR", zulink2_vendor_id(), zulink2_product_id())) << "ZulinkEx";
  for (const auto& p : MARLIN_IDS) {
    EXPECT_TRUE(has_rule("usb", "ATTR", p[0], p[1])) << "Mar-Lin " << p[0] << ":" << p[1];
    EXPECT_TRUE(has_rule("hidraw", "ATTRS", p[0], p[1])) << "Mar-Lin hidraw " << p[0] << ":" << p[1];
  }
  for (const adapter_usb_id& a : adapter_ftdi_ids) EXPECT_TRUE(has_rule("usb", "ATTR", a.vid, a.pid)) << a.adapter;
}

}  // namespace
