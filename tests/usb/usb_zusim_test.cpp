// The real plug-in and USB driver end to end against the zusim daemon.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "adapters/Rivet/zulink2_api.h"
#include "lowlevel/adapter/adapter_plugin.h"
#include "platform/simwire.h"
#include "sim_client.h"
#include "tests/usb/plugin_file.h"

namespace {

class ZusimAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zusim.start(extraArgs())) << zusim.output();
    setenv(simwire::ENV_SOCKET, zusim.socket().c_str(), 1);
    p.open("IZulinkEx.so");
    ASSERT_TRUE(p.complete()) << dlerror();
    ASSERT_EQ(p.connect(0, &h), 1);
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override {
    if (h != nullptr) p.disconnect(h);
    unsetenv(simwire::ENV_SOCKET);
    EXPECT_EQ(zusim.stop(), 0) << zusim.output();
  }
  virtual std::vector<std::string> extraArgs() { return {"--chip", "LM3S6432"}; }

  simtest::ZusimProcess zusim;
  PlugIn p;
  adapter_handle h = nullptr;
};

TEST_F(ZusimAdapter, FirmwareVersionAndStatusRoundTrip) {
  // The driver the plug-in loaded beside itself answers for the same handle.
  void* driver = dlopen((std::string(TARVEX_BIN_DIR) + "/ZulinkEx.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(driver, nullptr);
  auto getVersion = reinterpret_cast<int (*)(void*, uint16_t*)>(dlvsym(driver, "_Zulink2_GetFirmwareVersion", "8"));
  ASSERT_NE(getVersion, nullptr);
  uint16_t version = 0;
  EXPECT_EQ(getVersion(h, &version), 1);
  EXPECT_NE(version, 0);
  dlclose(driver);

  ASSERT_EQ(p.setDbgClock(h, 1000000), 1);
  // Link on, port SWD, then the status word: the SWD-ready bit answers.
  const uint8_t open[] = {0x86, 0x01, 0x87, 0x00, 0x80, 0x00, 0x8A};
  uint8_t status[4] = {};
  ASSERT_EQ(p.write(h, open, sizeof open), 1);
  ASSERT_EQ(p.read(h, status, 4), 1);
  const uint32_t word = status[0] | status[1] << 8 | status[2] << 16 | uint32_t{status[3]} << 24;
  EXPECT_NE(word & 0x00100000u, 0u) << std::hex << word;
}

TEST_F(ZusimAdapter, LongWritesAreRefusedBeforeTheyReachTheAdapter) {
  std::vector<uint8_t> big(3073, 0x89);  // pad bytes: harmless if they got through
  EXPECT_EQ(p.write(h, big.data(), 3073), 0);
  EXPECT_EQ(p.write(h, big.data(), 3072), 1);
  simtest::SimClient client;
  ASSERT_TRUE(client.connect(zusim.socket()));
  EXPECT_EQ(simtest::stat(client.stats(), "bytes_out"), 3072);
}

class PulledAdapter : public ZusimAdapter {
 protected:
  std::vector<std::string> extraArgs() override { return {"--chip", "LM3S6432", "--fault", "pull:2"}; }
};

TEST_F(PulledAdapter, TransfersFailOnceTheAdapterIsGone) {
  const uint8_t pad[] = {0x89, 0x89, 0x89, 0x89};
  int ok = 0;
  for (int i = 0; i < 4; ++i) ok += p.write(h, pad, sizeof pad);
  EXPECT_LT(ok, 4);
  EXPECT_EQ(p.write(h, pad, sizeof pad), 0);
}

}  // namespace
