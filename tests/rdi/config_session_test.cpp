// The configuration dialog confirmed while an agent is open: the settings are
// stored at once, the open connection keeps its device until it is closed,
// and the next RDI_OpenAgent uses what was chosen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTreeWidget>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "rdi_fixture.h"

// Font lookup keeps caches that it never frees; those are not the driver's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace rditest {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The host's GUI application, as an IDE has one; lives to the end of the process.
void ensure_app() {
  static int argc = 1;
  static char name[] = "host";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  (void)app;
}

using RdiConfigInSession = RdiTarget;

// Runs WinRDI_Config, picks the tree item named `item` and answers with OK.
void confirm_with(rdihost::RdiHost& host, const char* item) {
  int runs = 0;
  host.on_dialog = [&](void* p, const char*) {
    ++runs;
    auto* tree = static_cast<QDialog*>(p)->findChild<QTreeWidget*>(QStringLiteral("id3003"));
    const auto found = tree->findItems(item, Qt::MatchRecursive | Qt::MatchExactly);
    EXPECT_EQ(found.size(), 1) << item;
    if (!found.isEmpty()) tree->setCurrentItem(found.first());
    return int(QDialog::Accepted);
  };
  EXPECT_EQ(host.Config(nullptr, nullptr), 0);
  EXPECT_EQ(runs, 1);
  host.on_dialog = nullptr;
}

// An open agent with the PC set as a host sets it (cached reads from then on)
// and a word in RAM; then the dialog confirmed with `item`: the connection
// goes on with its own device, the file holds the choice.
void session_confirming(rdihost::RdiHost& host, const char* item, const char* shownAfter, uint32_t resetHandler) {
  ASSERT_EQ(host.open(), 0) << host.all_lines();
  ARMword pc = resetHandler;
  ASSERT_EQ(host.cpu_write(255, 1u << 16, &pc), 0);
  const uint32_t word0 = host.read_word(0);
  host.write_word(0x20001000, 0x600DF00D);

  confirm_with(host, item);
  EXPECT_NE(read_text(host.config_ini()).find(std::string("Device=") + item + "\n"), std::string::npos)
      << read_text(host.config_ini());
  EXPECT_EQ(host.read_word(0x20001000), 0x600DF00Du);
  EXPECT_EQ(host.read_word(0), word0);
  uint8_t block[64] = {};
  EXPECT_EQ(host.read(0x20000FE0, block, sizeof block), 0);
  EXPECT_EQ(block[32] | block[33] << 8 | block[34] << 16 | uint32_t(block[35]) << 24, 0x600DF00Du);

  // The dialog run again during the session starts from what was chosen.
  std::string shown;
  host.on_dialog = [&](void* p, const char*) {
    auto* tree = static_cast<QDialog*>(p)->findChild<QTreeWidget*>(QStringLiteral("id3003"));
    if (tree->currentItem() != nullptr) shown = tree->currentItem()->text(0).toStdString();
    return int(QDialog::Rejected);
  };
  EXPECT_EQ(host.Config(nullptr, nullptr), 0);
  host.on_dialog = nullptr;
  EXPECT_EQ(shown, shownAfter);
  EXPECT_EQ(host.close(), 0);
}

// A chip with only 2 KB of RAM and the Cortex-M0 debugger: another device
// in every respect the connection could notice.
const rdihost::chip kOtherChip{"TESTM0", "Cortex-M0", 0x800};

TEST_F(RdiConfigInSession, FolderItemKeepsTheConnectionsDevice) {
  ensure_app();
  ASSERT_TRUE(start_sim("m3"));
  host_->add_chip({"TESTM3"});
  host_->add_chip(kOtherChip);
  configure("TESTM3");
  ASSERT_TRUE(host_->load());
  session_confirming(*host_, "Test", "", sym_.resetHandler);  // a folder is never selected
  // The folder names no chip: the next open has no device.
  host_->boxes.clear();
  EXPECT_NE(host_->open(), 0);
  ASSERT_EQ(host_->boxes.size(), 1u);
  EXPECT_EQ(host_->boxes[0].text, "Device not found");
  host_->agent = nullptr;
}

TEST_F(RdiConfigInSession, AnotherChipTakesEffectAtTheNextOpen) {
  ensure_app();
  ASSERT_TRUE(start_sim("m3"));
  host_->add_chip({"TESTM3"});
  host_->add_chip(kOtherChip);
  configure("TESTM3");
  ASSERT_TRUE(host_->load());
  session_confirming(*host_, "TESTM0", "TESTM0", sym_.resetHandler);

  // The next open uses the Cortex-M0 chip: refused by the Cortex-M3 target,
  // accepted once the target is a Cortex-M0.
  EXPECT_NE(host_->open(), 0);
  host_->agent = nullptr;
  zusim_.stop();
  ASSERT_TRUE(start_sim("m0"));
  ASSERT_EQ(host_->open(), 0) << host_->all_lines();
  EXPECT_EQ(pc(), sym_.resetHandler);
  EXPECT_EQ(host_->close(), 0);
}

// A host that opens the agent again without closing it: the old connection
// ends first, then the chip confirmed meanwhile is used.
TEST_F(RdiConfigInSession, OpenedAgainWithoutCloseUsesTheNewChip) {
  ensure_app();
  ASSERT_TRUE(start_sim("m3"));
  host_->add_chip({"TESTM3"});
  host_->add_chip(kOtherChip);
  configure("TESTM3");
  ASSERT_TRUE(host_->load());
  ASSERT_EQ(host_->open(), 0) << host_->all_lines();
  confirm_with(*host_, "TESTM0");
  zusim_.stop();
  ASSERT_TRUE(start_sim("m0"));
  ASSERT_EQ(host_->open(), 0) << host_->all_lines();
  EXPECT_EQ(pc(), sym_.resetHandler);
  EXPECT_EQ(host_->close(), 0);
}

// Confirmed outside a session the choice takes effect at once, as before.
TEST_F(RdiConfigInSession, ConfirmedWithoutSessionAppliesAtOnce) {
  ensure_app();
  ASSERT_TRUE(start_sim("m0"));
  host_->add_chip({"TESTM3"});
  host_->add_chip(kOtherChip);
  configure("TESTM3");
  ASSERT_TRUE(host_->load());
  confirm_with(*host_, "TESTM0");
  ASSERT_EQ(host_->open(), 0) << host_->all_lines();
  EXPECT_EQ(pc(), sym_.resetHandler);
  EXPECT_EQ(host_->close(), 0);
}

}  // namespace
}  // namespace rditest
