// The plug-in's tables over the fake adapter.
#include <filesystem>
#include <fstream>

#include "flm_player.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/uplevel/uplevel.h"
#include "marlin/imarlin.h"
#include "marlin_fixture.h"

namespace {

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeMarlin::Install(&fake);
    up = getUplevel();
    fp = getFlashPort();
    ram = mem_block{"IRAM", 0x20000000, 0x2000, MEM_READ | MEM_WRITE};
    device.name = "VC7108";
    device.ramCount = 1;
    device.ramBlocks = &ram;
    dir = std::string(TARVEX_TEST_TMP) + "/marlin_flash_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(TEST_FLM, dir + "/FlashAlgorithm_VC7xx.a",
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    up->disconnect(0);
    FakeMarlin::Uninstall();
    std::filesystem::remove_all(dir);
  }
  // init, connect and flash init with the test algorithm.
  void ConnectWithFlash() {
    ASSERT_EQ(up->init(&device, &setting), 1);
    ASSERT_EQ(up->connect(), 1);
    ASSERT_EQ(fp->init(dir.c_str()), 1);
    player.Attach(fake, *marlin_runner(), 0x20000000);
  }

  FakeMarlin fake;
  uplevel* up = nullptr;
  plugin_flash_port* fp = nullptr;
  mem_block ram{};
  device_info device{};
  adapter_setting setting{};
  std::string dir;
  FlmPlayer player;
};

}  // namespace

TEST_F(EntryTest, TablesAndAnswersWithoutAnAdapterObject) {
  EXPECT_EQ(getUplevel(), up);
  EXPECT_EQ(getVersion(), 0x1000u);
  EXPECT_NE(std::string(getDllDescription()).find("Mar-Lin"), std::string::npos);
  EXPECT_EQ(up->setWatchpointIndexed, nullptr);
  EXPECT_EQ(up->clearWatchpointAt, nullptr);
  EXPECT_EQ(up->getLowlevel(), nullptr);
  EXPECT_EQ(up->getStopReason(), 2u);
  EXPECT_EQ(up->readReg(15), 0u);
  EXPECT_EQ(up->queryBreakpoint(0x100), BP_NONE);
  EXPECT_EQ(up->pollState(), 0u);
  EXPECT_EQ(up->setBreakpoint(0x100), 0);
  EXPECT_EQ(up->runToAddress(0x100), 0);
  EXPECT_EQ(fp->eraseSector(0), 0);
  EXPECT_EQ(fp->init(dir.c_str()), 0);
  device_info unnamed{};
  EXPECT_EQ(up->init(&unnamed, &setting), 0);
  device.name = "X100";
  EXPECT_EQ(up->init(&device, &setting), 0);
  EXPECT_EQ(up->connect(), 0);
  EXPECT_TRUE(fake.log.empty());
}

TEST_F(EntryTest, ConnectOpensChecksAndResets) {
  ASSERT_EQ(up->init(&device, &setting), 1);
  ASSERT_EQ(up->connect(), 1);
  EXPECT_EQ(fake.Count(0xFFFFFFFF), 2u);
  EXPECT_EQ(fake.Sent(0xA2).at(0).words[0], 4096u);
  EXPECT_EQ(fake.Count(0xF0), 1u);
  EXPECT_EQ(fake.Sent(0xE2).at(0).words, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(up->pollState(), UPLEVEL_HALTED);
  fake.halted = false;
  EXPECT_EQ(up->pollState(), UPLEVEL_RUNNING);
}

TEST_F(EntryTest, FailedConnectDropsTheObjectsAndInitWorksAgain) {
  fake.present = false;
  ASSERT_EQ(up->init(&device, &setting), 1);
  EXPECT_EQ(up->connect(), 0);
  EXPECT_EQ(marlin_adapter_object(), nullptr);
  EXPECT_EQ(marlin_runner(), nullptr);
  EXPECT_EQ(fp->init(dir.c_str()), 0);
  EXPECT_EQ(fp->program(0, 4, "abcd"), 0);
  fake.present = true;
  ASSERT_EQ(up->init(&device, &setting), 1);
  EXPECT_EQ(up->connect(), 1);
}

TEST_F(EntryTest, MemoryAndRegisterRouting) {
  ASSERT_EQ(up->init(&device, &setting), 1);
  ASSERT_EQ(up->connect(), 1);
  uint8_t buf[8];
  fake.log.clear();
  up->readMemRaw(0x1FFFFFFC, buf, 8);
  ASSERT_EQ(fake.log.size(), 2u);
  EXPECT_EQ(fake.log[0].code, 0xA1u);
  EXPECT_EQ(fake.log[0].words[1], 4u);
  EXPECT_EQ(fake.log[1].code, 0xB7u);
  EXPECT_EQ(fake.log[1].words[0], 0x20000000u);
  for (int i = 0; i < 21; ++i) fake.regs[i] = 0x1000 + i;
  uint32_t block[UPLEVEL_REG_WORDS] = {};
  up->readRegBlock(block);
  EXPECT_EQ(block[15], 0x100Fu);
  EXPECT_EQ(block[18], 0x1012u);
  EXPECT_EQ(block[19], 0x1014u);  // CONTROL and the mask registers
  block[19] = 0x2;
  block[0] = 0x55;
  up->writeRegBlock(block);
  EXPECT_EQ(fake.regs[20], 0x2u);
  EXPECT_EQ(fake.regs[0], 0x55u);
  EXPECT_EQ(fake.regs[19], 0x1013u);
}

TEST_F(EntryTest, FlashBreakpointsStayHiddenFromFlashReads) {
  fake.numComparators = 0;
  ASSERT_EQ(up->init(&device, &setting), 1);
  ASSERT_EQ(up->connect(), 1);
  fake.SetHalf(0x100, 0x4600);
  ASSERT_EQ(up->setBreakpoint(0x100), 1);
  EXPECT_EQ(up->queryBreakpoint(0x100), BP_INSERTED);
  EXPECT_EQ(up->queryBreakpoint(0x104), BP_NONE);
  auto* ice = static_cast<CICE_M0_Cache*>(marlin_adapter_object());
  ASSERT_TRUE(ice->Cmd_SyncCachedBreakPoint(nullptr, nullptr));
  ASSERT_EQ(fake.Half(0x100), 0xBE18);
  uint8_t buf[4] = {};
  up->readMem(0x100, buf, 4);
  EXPECT_EQ(buf[0] | buf[1] << 8, 0x4600);
}

TEST_F(EntryTest, DisconnectWithRunAfterLeavesTheProgramClean) {
  fake.numComparators = 0;
  ASSERT_EQ(up->init(&device, &setting), 1);
  ASSERT_EQ(up->connect(), 1);
  fake.SetHalf(0x100, 0x4600);
  fake.SetHalf(0x20000100, 0x4770);
  up->setBreakpoint(0x100);
  up->setBreakpoint(0x20000100);
  static_cast<CICE_M0_Cache*>(marlin_adapter_object())->Cmd_SyncCachedBreakPoint(nullptr, nullptr);
  ASSERT_EQ(fake.Half(0x100), 0xBE18);
  up->disconnect(1);
  EXPECT_EQ(fake.Half(0x100), 0x4600);
  EXPECT_EQ(fake.Half(0x20000100), 0x4770);
  EXPECT_EQ(fake.Word(0x50000008), 1u);
  EXPECT_EQ(marlin_adapter_object(), nullptr);
}

TEST_F(EntryTest, RunToAddressAndWaits) {
  ASSERT_EQ(up->init(&device, &setting), 1);
  ASSERT_EQ(up->connect(), 1);
  fake.regs[15] = 0x20000000;
  EXPECT_EQ(up->runToAddress(0x20000000), 1);
  EXPECT_EQ(fake.Count(0xD3), 0u);
  fake.SetHalf(0x20000010, 0x4600);
  fake.onRun = [](FakeMarlin& f) {
    f.regs[15] = 0x20000010;
    f.halted = true;
  };
  EXPECT_EQ(up->runToAddress(0x20000010), 1);
  EXPECT_EQ(up->queryBreakpoint(0x20000010), BP_NONE);  // the temporary one is gone
  int polls = 0;
  static int* p = nullptr;
  p = &polls;
  fake.onRun = [](FakeMarlin& f) { f.halted = false; };
  fake.regs[15] = 0x20000000;
  up->readReg(15);
  std::thread stopper;
  // The poll callback halts the core on its third call.
  static FakeMarlin* fk = nullptr;
  fk = &fake;
  up->runWithPoll([] {
    if (++*p == 3) fk->halted = true;
  });
  EXPECT_EQ(polls, 3);
}

TEST_F(EntryTest, FlashSlotsDriveTheAlgorithm) {
  ConnectWithFlash();
  EXPECT_EQ(fp->eraseSector(0x1000), 1);
  EXPECT_EQ(player.Count("EraseSector"), 8u);
  EXPECT_EQ(player.Count("UnInit"), 1u);
  EXPECT_EQ(player.calls.front().r2, 1u);  // Init with the erase function code
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(fp->program(0x200, 8, data), 1);
  EXPECT_EQ(player.Count("ProgramPage"), 1u);
  // Reads go in whole pages of what fits in the runner's free RAM.
  CAxf* axf = marlin_runner();
  const uint32_t chunk = std::min<uint32_t>(axf->GetFreeSize(), 4096) / 512 * 512;
  ASSERT_GT(chunk, 0u);
  std::vector<uint8_t> out(10000);
  player.calls.clear();
  EXPECT_EQ(fp->read(0, 10000, out.data()), 1);
  EXPECT_EQ(player.Count("ReadPage"), (10000 + chunk - 1) / chunk);
  EXPECT_EQ(player.calls[1].r1, chunk);
  EXPECT_EQ(out[9999], 0xA5);
  // A failing algorithm function is a failed slot, and UnInit still runs.
  player.results["ProgramPage"] = 1;
  player.calls.clear();
  EXPECT_EQ(fp->program(0x200, 8, data), 0);
  EXPECT_EQ(player.Count("UnInit"), 1u);
  player.results["Init"] = 1;
  EXPECT_EQ(fp->eraseSector(0), 0);
  // A second flash init loads the algorithm afresh.
  EXPECT_EQ(fp->init(dir.c_str()), 1);
  EXPECT_EQ(fp->eraseChip(), 1);
  EXPECT_EQ(fake.Count(0xA4), 1u);
}

TEST_F(EntryTest, ReadFailsWithAnAlgorithmThatCannotRead) {
  std::filesystem::copy_file(TEST_FLM_NOREAD, dir + "/FlashAlgorithm_VC7xx.a",
                             std::filesystem::copy_options::overwrite_existing);
  ConnectWithFlash();
  uint8_t buf[16] = {};
  EXPECT_EQ(fp->read(0, 16, buf), 0);
  EXPECT_EQ(player.calls.size(), 0u);
}
