// The WinRDI exports and the start-up of the driver, seen from the host.
#include <gmock/gmock.h>

#include <cstring>

#include "rdi_host.h"

using ::testing::HasSubstr;

namespace {

TEST(RdiExports, LoadAndProcedureVector) {
  rdihost::RdiHost host;
  ASSERT_TRUE(host.load());
  RDI_ProcVec* vec = host.GetRDIProcVec();
  EXPECT_EQ(vec, host.vec);
  EXPECT_EQ(std::memcmp(vec->rditypeName, "ZuRDI RDI Dl", RDI_PROCVEC_NAME_SIZE), 0);
  void* slots[RDI_PROCVEC_SLOTS];
  std::memcpy(slots, reinterpret_cast<const char*>(vec) + offsetof(RDI_ProcVec, openagent), sizeof slots);
  for (int i = 0; i < RDI_PROCVEC_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
  // Later calls only hand the vector back.
  const RDI_ReadProc read = vec->read;
  vec->read = nullptr;
  EXPECT_EQ(host.GetRDIProcVec(), vec);
  EXPECT_EQ(vec->read, nullptr);
  vec->read = read;
}

TEST(RdiExports, ScalarAnswers) {
  rdihost::RdiHost host;
  ASSERT_TRUE(host.load());
  struct info_case {
    uint32_t flags;
    int result;
  };
  for (const info_case c : {info_case{0, 0}, {1, 149}, {2, 0}, {4, 149}, {6, 0}, {7, 149}}) {
    uint32_t flags = c.flags;
    EXPECT_EQ(host.Info(nullptr, 4096, &flags, nullptr), c.result) << "flags " << c.flags;
  }
  uint32_t a = 0, b = 0;
  EXPECT_EQ(host.Info(nullptr, 4097, &a, &b), 0);
  EXPECT_EQ(a, 127u);
  EXPECT_EQ(b, 65u);
  EXPECT_EQ(host.Info(nullptr, 4098, nullptr, nullptr), 254);
  EXPECT_EQ(host.Info(nullptr, 5, nullptr, nullptr), 0);
  // Missing pointers are refused, not followed.
  EXPECT_EQ(host.Info(nullptr, 4096, nullptr, nullptr), 9);
  EXPECT_EQ(host.Info(nullptr, 4097, &a, nullptr), 9);

  EXPECT_EQ(host.GetVersion(), 151);
  struct version_case {
    int set, after;
  };
  for (const version_case c : {version_case{149, 151}, {200, 151}, {199, 199}, {150, 150}}) {
    EXPECT_EQ(host.SetVersion(c.set), c.set);
    EXPECT_EQ(host.GetVersion(), c.after) << "set " << c.set;
  }
  EXPECT_EQ(host.Initialise(nullptr, nullptr), 1);
  EXPECT_EQ(host.Valid_RDI_DLL(), 1);
  EXPECT_EQ(host.Download(nullptr, nullptr), 0);
  EXPECT_STREQ(host.Get_DLL_Description(), "Tarvex RDI For IAR");
  auto yield = [](intptr_t) { return 0; };
  EXPECT_EQ(host.Register_Yield_Callback(yield, 5), +yield);
}

TEST(RdiExports, OpenAgentWithoutDeviceShowsTheErrorOnce) {
  rdihost::RdiHost host;
  ASSERT_TRUE(host.load());
  EXPECT_EQ(host.open(), RDIError_SoftInitialiseError);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, "Device not found");
  EXPECT_EQ(host.boxes[0].caption, "RDI");
  EXPECT_EQ(host.boxes[0].icon, 0x30u);
  EXPECT_THAT(host.all_lines(), HasSubstr(" \nzurdi error:Device not found"));
  EXPECT_EQ(host.agent, nullptr);
  // Without an agent the other procedures refuse.
  EXPECT_EQ(host.vec->open(nullptr, 0, nullptr, nullptr, nullptr), RDIError_SoftInitialiseError);
  EXPECT_EQ(host.vec->close(nullptr), RDIError_CloseWithoutAgent);
  unsigned n = 4;
  uint8_t b[4];
  EXPECT_EQ(host.vec->read(nullptr, 0, b, &n, 0), RDIError_NotInitialised);
  EXPECT_EQ(host.execute(), RDIError_Error);

  // A warm open of a host that still holds its agent makes no new connection.
  RDI_AgentHandle held = reinterpret_cast<RDI_AgentHandle>(&host);
  EXPECT_EQ(host.vec->openagent(&held, 1, nullptr, &host.hostos, nullptr), 0);
  EXPECT_EQ(host.boxes.size(), 1u);

  // A handle the driver never gave out is refused, never followed.
  EXPECT_EQ(host.vec->read(held, 0, b, &n, 0), RDIError_NotInitialised);
  ARMword w = 0;
  EXPECT_EQ(host.vec->info(held, 256, &w, &w), RDIError_NotInitialised);
  EXPECT_EQ(host.vec->info(held, 36, &w, &w), RDIError_NotInitialised);
  EXPECT_EQ(host.vec->closeagent(held), 0);
  EXPECT_EQ(host.vec->openagent(nullptr, 0, nullptr, &host.hostos, nullptr), RDIError_Error);
  EXPECT_EQ(host.vec->errmess(held, nullptr, 10, 1), 0);
}

TEST(RdiExports, BrokenGlobalXmlLeavesNoDevice) {
  rdihost::RdiHost host;
  host.add_chip({"TESTM3"});
  host.write_config("[Device]\nDevice=TESTM3\n");
  host.break_global_xml();
  ASSERT_TRUE(host.load());
  EXPECT_EQ(host.open(), RDIError_SoftInitialiseError);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, "Device not found");
}

TEST(RdiExports, ErrMessAndNames) {
  rdihost::RdiHost host;
  ASSERT_TRUE(host.load());
  char buf[300];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(host.vec->errmess(nullptr, buf, 300, 148), 0);
  EXPECT_STREQ(buf, "");
  const RDI_NameList* drivers = host.vec->drivernames(nullptr);
  ASSERT_EQ(drivers->itemmax, 2);
  EXPECT_STREQ(drivers->names[0], "RDI 1.50");
  EXPECT_STREQ(drivers->names[1], "RDI 1.51");
  const RDI_NameList* cpus = host.vec->cpunames(nullptr);
  ASSERT_EQ(cpus->itemmax, 2);
  EXPECT_STREQ(cpus->names[0], "cortex-m0");
  EXPECT_STREQ(cpus->names[1], "cortex-m3");
}

}  // namespace
