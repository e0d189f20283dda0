// The dialogs against zusim: the real flash operations, adapter plug-in and flash
// algorithm of the build's installation, driven through the pages' controls; and
// the real program holding the one-GUI rule while its dialog runs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gui_fixture.h"
#include "tests/lowlevel/lowlevels/conformance/zusim_process.h"
#include "lowlevel/errors.h"
#include "platform/instance.h"
#include "zuflash/device_context.h"
#include "zuflash/gui/check_list_ctrl.h"
#include "zuflash/gui/color_static.h"
#include "zuflash/gui/main_dialog.h"
#include "zuflash/gui/page_command.h"
#include "zuflash/gui/page_config.h"
#include "zuflash/gui/tab_sheet.h"
#include "zuflash/gui/widget_ids.h"
#include "zuflash/launch_gui.h"

namespace {

constexpr size_t kFlashSize = 0x18000;  // the LM3S6432's 96 KB

// The number after "\"key\": " in zusim's statistics; -1 when absent.
long long simtest_stat(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::stoll(json.substr(at + key.size() + 4));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

class GuiE2e : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    work_ = zufix::temp_dir("gui-e2e");
    flashFile_ = work_ + "/flash.bin";
    ASSERT_TRUE(sim_.start({"--chip", "LM3S6432", "--flash-file", flashFile_}));
    init_at(std::string(TARVEX_BIN_DIR));  // the build's installation
    dlg_ = new CMainDlg;
    main_dialog = dlg_;
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_));
  }
  void TearDown() override {
    if (dlg_ != nullptr) wait_for([this] { return dlg_->idle == 1; }, 60000);
    delete dlg_;
    sim_.stop();
    GuiTest::TearDown();
  }

  // Clicks an operation button and waits for the worker's end; the status line then.
  std::pair<QString, COLORREF> run(int button) {
    find_id<QPushButton>(dlg_->pageCommand(), button)->click();
    EXPECT_EQ(dlg_->idle, 0);
    EXPECT_TRUE(wait_for([this] { return dlg_->idle == 1; }, 120000));
    return {dlg_->statusLine()->text(), dlg_->statusLine()->textColour};
  }

  // The dialog again, over the installation in `dir`.
  void reopen_at(const std::string& dir) {
    delete dlg_;
    init_at(dir);
    dlg_ = new CMainDlg;
    main_dialog = dlg_;
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_));
  }

  // The build's adapter plug-ins and LM3S flash algorithm, and the LM3S chip as
  // "MISSFIRST" with a missing first flash loader before the real one.
  static std::string install_with_missing_loader(const std::string& dir) {
    const std::string bin = TARVEX_BIN_DIR;
    std::filesystem::create_directories(dir + "/debuggers");
    std::filesystem::create_directories(dir + "/devices/Test");
    for (const char* f : {"IZulinkEx.so", "ZulinkEx.so", "lm3s_96k_algo.elf", "debuggers/Cortex-M3.xml"})
      std::filesystem::copy_file(bin + "/" + f, dir + "/" + f);
    std::string chip = zufix::read_file(bin + "/devices/TI/LM3S6432.xml");
    chip.replace(chip.find("<Name>LM3S6432"), 14, "<Name>MISSFIRST");
    chip.replace(chip.find("<loader>"), 0, "<loader>$TOOLKIT_FLASH_DIR$/missing.elf</loader>");
    zufix::write_file(dir + "/devices/Test/MISSFIRST.xml", chip);
    zufix::write_file(dir + "/global.xml", "<?xml version=\"1.0\" ?>\n<GlobalConfig>\n <TOOLKIT_DIR>" + dir +
                                               "</TOOLKIT_DIR>\n <TOOLKIT_CONFIG_DIR>" + dir +
                                               "</TOOLKIT_CONFIG_DIR>\n <TOOLKIT_FLASH_DIR>" + dir +
                                               "</TOOLKIT_FLASH_DIR>\n</GlobalConfig>\n");
    return dir;
  }

  std::string work_, flashFile_;
  conformance::ZusimProcess sim_;
  CMainDlg* dlg_ = nullptr;
};

TEST_F(GuiE2e, ProgramBlankCheckVerifyAndEraseThroughThePages) {
  // The device from the tree, the image typed into the command page.
  QTreeWidget* tree = dlg_->pageConfig()->deviceTree();
  const auto found = tree->findItems("LM3S6432", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(found.size(), 1);
  tree->setCurrentItem(found[0]);
  ASSERT_NE(zuflash_context.device, nullptr);
  ASSERT_EQ(context_driverCount(), 1u);

  std::vector<uint8_t> image(5000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
  zufix::write_file(work_ + "/image.bin", std::string(image.begin(), image.end()));
  dlg_->tabSheet()->setCurrentWidget(dlg_->pageCommand());
  find_id<QLineEdit>(dlg_->pageCommand(), 1022)->setText(QString::fromStdString(work_ + "/image.bin"));
  ASSERT_EQ(std::string(zuflash_context.imageFile), work_ + "/image.bin");

  EXPECT_EQ(run(1006), std::make_pair(QString("Flash is Blank !"), COLOR_OK));
  EXPECT_EQ(run(1012), std::make_pair(QString("Program Done."), COLOR_OK));
  std::vector<uint8_t> expected(kFlashSize, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin());
  EXPECT_EQ(read_bytes(flashFile_), expected);
  screenshot(dlg_, "e2e_program_done");

  EXPECT_EQ(run(1006), std::make_pair(QString("Flash not Blank !!!"), COLOR_OK));
  EXPECT_EQ(run(1014), std::make_pair(QString("Verify OK."), COLOR_OK));

  // A different file of the same size no longer verifies.
  image[100] ^= 0xFF;
  zufix::write_file(work_ + "/other.bin", std::string(image.begin(), image.end()));
  find_id<QLineEdit>(dlg_->pageCommand(), 1022)->setText(QString::fromStdString(work_ + "/other.bin"));
  EXPECT_EQ(run(1014), std::make_pair(QString("Verify Failed!"), COLOR_ERROR));

  EXPECT_EQ(zuflash_context.eraseType, ERASE_CHIP);
  EXPECT_EQ(run(1018), std::make_pair(QString("Erase Done."), COLOR_OK));
  EXPECT_EQ(read_bytes(flashFile_), std::vector<uint8_t>(kFlashSize, 0xFF));
}

// An empty sector selection is the whole chip for Blank Check as for Erase, and
// a check over no driver is no pass.
TEST_F(GuiE2e, BlankCheckNeverPassesOverNothing) {
  CPageConfig* config = dlg_->pageConfig();
  CPageCommand* command = dlg_->pageCommand();
  QTreeWidget* tree = config->deviceTree();
  tree->setCurrentItem(tree->findItems("LM3S6432", Qt::MatchExactly | Qt::MatchRecursive).value(0));
  ASSERT_EQ(context_driverCount(), 1u);
  const std::vector<uint8_t> image(3000, 0x5A);
  zufix::write_file(work_ + "/image.bin", std::string(image.begin(), image.end()));
  dlg_->tabSheet()->setCurrentWidget(command);
  find_id<QLineEdit>(command, 1022)->setText(QString::fromStdString(work_ + "/image.bin"));
  ASSERT_EQ(run(1012), std::make_pair(QString("Program Done."), COLOR_OK));

  // No sector ticked: the whole chip, which holds the image.
  CCheckListCtrl* sectors = command->sectorList();
  ASSERT_EQ(sectors->topLevelItemCount(), 96);
  for (int row = 0; row < sectors->topLevelItemCount(); ++row)
    sectors->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(zuflash_context.eraseType, ERASE_CHIP);
  EXPECT_EQ(run(1006), std::make_pair(QString("Flash not Blank !!!"), COLOR_OK));
  // One blank sector ticked: that sector alone.
  sectors->topLevelItem(95)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(zuflash_context.eraseType, ERASE_SECTORS);
  EXPECT_EQ(run(1006), std::make_pair(QString("Flash is Blank !"), COLOR_OK));
  sectors->topLevelItem(95)->setCheckState(0, Qt::Unchecked);
  // Erase with the same empty selection erases the chip; now the check passes.
  EXPECT_EQ(run(1018), std::make_pair(QString("Erase Done."), COLOR_OK));
  EXPECT_EQ(read_bytes(flashFile_), std::vector<uint8_t>(kFlashSize, 0xFF));
  EXPECT_EQ(run(1006), std::make_pair(QString("Flash is Blank !"), COLOR_OK));

  // Without a driver nothing is checked, and nothing passes.
  dlg_->tabSheet()->setCurrentWidget(config);
  config->driverList()->topLevelItem(0)->setSelected(true);
  find_id<QPushButton>(config, 1043)->click();
  ASSERT_EQ(context_driverCount(), 0u);
  EXPECT_EQ(run(1006), std::make_pair(QString(error_text(ERR_DRIVER_OPEN)), COLOR_ERROR));
  // Nor does an erase without a driver, which erases nothing.
  EXPECT_EQ(run(1018), std::make_pair(QString(error_text(ERR_DRIVER_OPEN)), COLOR_ERROR));
}

// A chip whose first flash loader file is missing is refused before the target
// is touched, as the console refuses it, until the user chooses the drivers.
TEST_F(GuiE2e, ChipWithAMissingLoaderIsRefusedUntilTheDriversAreChosen) {
  const std::string inst = install_with_missing_loader(work_ + "/inst");
  reopen_at(inst);
  CPageConfig* config = dlg_->pageConfig();
  CPageCommand* command = dlg_->pageCommand();
  QTreeWidget* tree = config->deviceTree();
  tree->setCurrentItem(tree->findItems("MISSFIRST", Qt::MatchExactly | Qt::MatchRecursive).value(0));
  ASSERT_NE(zuflash_context.device, nullptr);
  const std::pair<QString, COLORREF> refused{QString(error_text(ERR_DRIVER_OPEN)), COLOR_ERROR};
  EXPECT_EQ(std::make_pair(dlg_->statusLine()->text(), dlg_->statusLine()->textColour), refused)
      << "shown when the chip is chosen";
  EXPECT_EQ(config->driverList()->topLevelItemCount(), 1);

  const std::vector<uint8_t> image(2048, 0xA5);
  zufix::write_file(work_ + "/image.bin", std::string(image.begin(), image.end()));
  dlg_->tabSheet()->setCurrentWidget(command);
  find_id<QLineEdit>(command, 1022)->setText(QString::fromStdString(work_ + "/image.bin"));
  const std::vector<uint8_t> before = read_bytes(flashFile_);
  for (int button : {1012, 1014, 1018, 1006}) EXPECT_EQ(run(button), refused) << button;
  EXPECT_EQ(read_bytes(flashFile_), before);

  // The user replaces the list with the driver that is there: the chip runs.
  dlg_->tabSheet()->setCurrentWidget(config);
  config->driverList()->topLevelItem(0)->setSelected(true);
  find_id<QPushButton>(config, 1043)->click();
  prompter_.onExec = [](QDialog&) { return int(QDialog::Accepted); };
  find_id<QPushButton>(config, 1042)->click();
  ASSERT_EQ(context_driverCount(), 1u);
  dlg_->tabSheet()->setCurrentWidget(command);
  EXPECT_EQ(run(1012), std::make_pair(QString("Program Done."), COLOR_OK));
  std::vector<uint8_t> expected(kFlashSize, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin());
  EXPECT_EQ(read_bytes(flashFile_), expected);
}

TEST_F(GuiE2e, ImageWithNothingForTheFlashIsNoProgramDone) {
  ASSERT_EQ(context_setDevice("LM3S6432"), 1);
  zufix::write_file(work_ + "/empty.bin", "");
  dlg_->tabSheet()->setCurrentWidget(dlg_->pageCommand());
  find_id<QLineEdit>(dlg_->pageCommand(), 1022)->setText(QString::fromStdString(work_ + "/empty.bin"));
  EXPECT_EQ(run(1012), std::make_pair(QString(error_text(ERR_IMAGE_READ)), COLOR_ERROR));
  EXPECT_EQ(run(1014), std::make_pair(QString(error_text(ERR_IMAGE_READ)), COLOR_ERROR)) << "no Verify OK.";
  EXPECT_EQ(read_bytes(flashFile_), std::vector<uint8_t>(kFlashSize, 0xFF));
}

// The debug port refuses an access while Program runs its verify, or keeps
// an access waiting past the adapter's retries while it programs: the status
// line keeps the code's text and says in which step the access was refused,
// never blaming the flash algorithm.
TEST_F(GuiE2e, DebugPortRefusalNamesTheStepInTheStatusLine) {
  ASSERT_EQ(context_setDevice("LM3S6432"), 1);
  std::vector<uint8_t> image(5000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
  zufix::write_file(work_ + "/image.bin", std::string(image.begin(), image.end()));
  dlg_->tabSheet()->setCurrentWidget(dlg_->pageCommand());
  find_id<QLineEdit>(dlg_->pageCommand(), 1022)->setText(QString::fromStdString(work_ + "/image.bin"));
  // The transfers of a whole Program (erase, program, verify), from zusim's statistics.
  const std::string stats = work_ + "/stats.json";
  auto restart = [&](const std::vector<std::string>& fault) {
    sim_.stop();
    std::vector<std::string> args = {"--chip", "LM3S6432", "--flash-file", flashFile_, "--stats", stats};
    args.insert(args.end(), fault.begin(), fault.end());
    ASSERT_TRUE(sim_.start(args));
  };
  restart({});
  ASSERT_EQ(run(1012), std::make_pair(QString("Program Done."), COLOR_OK));
  sim_.stop();
  const std::string counted = zufix::read_file(stats);
  const long long total = simtest_stat(counted, "bulk_out") + simtest_stat(counted, "bulk_in");
  ASSERT_GT(total, 1000);

  const QString refused = "connect to target failed\nCause: the target's debug port refused an access during ";
  restart({"--fault", "sticky-error@" + std::to_string(total * 3 / 4)});
  EXPECT_EQ(run(1012), std::make_pair(refused + "Verify", COLOR_ERROR));
  // Storms while it connects, erases and programs: each Program ends done with
  // the image in the flash, or names the debug port.
  std::vector<uint8_t> expected(kFlashSize, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin());
  int named = 0;
  for (const long long at : {50, 56, 62, 110, 140, 170}) {
    restart({"--fault", "wait-storm:20000@" + std::to_string(at)});
    const auto [text, colour] = run(1012);
    if (text == "Program Done.") {
      EXPECT_EQ(read_bytes(flashFile_), expected) << at;
      continue;
    }
    ++named;
    EXPECT_TRUE(text.startsWith(refused)) << at << ": " << text.toStdString();
    EXPECT_EQ(colour, COLOR_ERROR) << at;
  }
  EXPECT_GT(named, 0);
}

TEST_F(GuiE2e, NoAdapterShowsTheErrorInRed) {
  sim_.stop();  // no daemon: the adapter is not there
  ASSERT_EQ(context_setDevice("LM3S6432"), 1);
  const auto [text, colour] = run(1006);
  EXPECT_EQ(text, QString(error_text(ERR_ADAPTER_NOT_FOUND)));
  EXPECT_EQ(last_error, 0) << "shown, then cleared";
  EXPECT_EQ(colour, COLOR_ERROR);
}

// The real program: while its dialog runs, a console command is refused.
TEST(GuiProgram, DialogHoldsTheInstanceMark) {
  const std::string ns = "gui-e2e-" + std::to_string(getpid());
  const std::string home = zufix::temp_dir("gui-program");
  const std::string program = std::string(TARVEX_BIN_DIR) + "/zuflash";
  const pid_t gui = fork();
  ASSERT_GE(gui, 0);
  if (gui == 0) {
    setenv("TARVEX_INSTANCE_NS", ns.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", home.c_str(), 1);
    execl(program.c_str(), program.c_str(), "--gui", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::map<std::string, std::string> env = {{"TARVEX_INSTANCE_NS", ns}, {"HOME", home}};
  zufix::result r;
  for (int i = 0; i < 200; ++i) {  // up to 10 s for the dialog to come up
    r = zufix::run(program, {"help"}, env, 10000);
    if (r.exitCode == 1) break;
    usleep(50000);
  }
  int status = 0;
  const bool stillRunning = waitpid(gui, &status, WNOHANG) == 0;
  setenv("TARVEX_INSTANCE_NS", ns.c_str(), 1);
  const std::string socket = platform::instance_socket_path(ZUFLASH_INSTANCE_MARK);
  unsetenv("TARVEX_INSTANCE_NS");
  // The mark comes before the dialog listens on its socket.
  bool listened = false;
  for (int i = 0; i < 200 && !(listened = access(socket.c_str(), F_OK) == 0); ++i) usleep(50000);
  // Ended as a session manager or kill ends it: the socket goes with it.
  kill(gui, SIGTERM);
  waitpid(gui, &status, 0);
  EXPECT_TRUE(stillRunning) << "the dialog runs until it is closed";
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "There is already an instance running.\n");
  EXPECT_TRUE(listened);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_NE(access(socket.c_str(), F_OK), 0) << socket << " left behind";
  zufix::remove_instance_files(ns);
}

// The pids of the processes whose environment holds the entry `var`.
std::vector<pid_t> processes_with(const std::string& var) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "environ", std::ios::binary);
    for (std::string entry; std::getline(f, entry, '\0');) {
      if (entry == var) {
        out.push_back(std::stoi(name));
        break;
      }
    }
  }
  return out;
}

// The real program started without arguments: its dialog process keeps none of
// the console's streams, and the console learns whether it came up.
TEST(GuiProgram, RelaunchedDialogSaysWhyItCannotStart) {
  const std::string program = std::string(TARVEX_BIN_DIR) + "/zuflash";
  const std::string home = zufix::temp_dir("gui-relaunch");
  const std::map<std::string, std::string> none = {
      {"HOME", home}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
  zufix::result r = zufix::run(program, {}, none);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "zuflash: no display to show the dialog on\n");
  EXPECT_EQ(r.out, "");

  // A display the window system cannot open: the dialog's own libraries say why.
  std::map<std::string, std::string> broken = none;
  broken["QT_QPA_PLATFORM"] = "no-such-platform";
  r = zufix::run(program, {}, broken);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\"no-such-platform\""), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(GuiProgram, RelaunchedDialogRunsOnByItself) {
  const std::string program = std::string(TARVEX_BIN_DIR) + "/zuflash";
  const std::string ns = "gui-rl-" + std::to_string(getpid());
  const std::string home = zufix::temp_dir("gui-relaunch-up");
  // Were the console's pipes inherited, this run would last as long as the dialog.
  const zufix::result r = zufix::run(
      program, {}, {{"TARVEX_INSTANCE_NS", ns}, {"HOME", home}, {"QT_QPA_PLATFORM", "offscreen"}}, 30000);
  const std::vector<pid_t> dialogs = processes_with("TARVEX_INSTANCE_NS=" + ns);
  const zufix::result later =
      zufix::run(program, {"help"}, {{"TARVEX_INSTANCE_NS", ns}, {"HOME", home}, {"QT_QPA_PLATFORM", ""}});
  const pid_t session = dialogs.size() == 1 ? getsid(dialogs[0]) : -1;
  for (pid_t pid : dialogs) kill(pid, SIGTERM);
  for (int i = 0; i < 200 && !processes_with("TARVEX_INSTANCE_NS=" + ns).empty(); ++i) usleep(50000);
  zufix::remove_instance_files(ns);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  ASSERT_EQ(dialogs.size(), 1u) << "one dialog process, still running";
  EXPECT_EQ(session, dialogs[0]) << "in a session of its own";
  EXPECT_EQ(later.exitCode, 1);
  EXPECT_EQ(later.err, "There is already an instance running.\n");
}

}  // namespace
