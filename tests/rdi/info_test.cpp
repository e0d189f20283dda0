// RDI_Info codes that need no connection: answers and kept values.
#include <gmock/gmock.h>

#include <cstring>

#include "rdi_host.h"

using ::testing::HasSubstr;

namespace {

struct info_case {
  unsigned code;
  ARMword in;     // word at P1 before the call
  int result;
  ARMword out;    // word at P1 after the call
};

// One call each, in this order (kept values carry over between rows).
const info_case kCases[] = {
    {0, 5, 0, 0xB01F},    {1, 0, 0, 0x7FF},    {2, 0, 0, 6},        {3, 9, 0, 0},       {14, 0, 0, 1},
    {15, 1, 142, 1},      {22, 7, 240, 7},     {24, 0, 0, 0},       {24, 33, 0, 0},     {24, 0, 0, 33},
    {31, 1, 139, 1},      {33, 1, 139, 1},     {36, 1, 128, 1},     {0x900, 1, 128, 1}, {41, 3, 0, 0},
    {256, 1, 128, 1},     {386, 9, 0, 0},      {385, 12, 0, 12},    {386, 0, 0, 12},    {388, 0, 0, 8},
    {387, 3, 0, 3},       {388, 0, 0, 3},      {391, 0, 0, 1024},   {415, 4, 0, 4},     {0x304, 0, 0, 2},
    {0x305, 6, 0, 6},     {0x304, 0, 0, 6},    {0x400, 1, 135, 1},  {0x401, 1, 135, 1}, {0x801, 1, 254, 1},
    {4, 1, 0, 1},         {0xA02, 1, 0, 1},    {405, 1, 0, 1},      {5, 1, 254, 1},     {0x8A03, 1, 254, 1},
    {0x740, 1, 254, 1},   {11, 1, 255, 1},     {0x8A02, 1, 255, 1}, {1000, 1, 255, 1},
};

TEST(RdiInfo, CodesWithoutAConnection) {
  rdihost::RdiHost host;
  ASSERT_TRUE(host.load());
  for (const info_case& c : kCases) {
    ARMword p1 = c.in, p2 = 0;
    EXPECT_EQ(host.vec->info(nullptr, c.code, &p1, &p2), c.result) << "code " << c.code;
    EXPECT_EQ(p1, c.out) << "code " << c.code;
  }
}

TEST(RdiInfo, RecordsBehindThePointers) {
  rdihost::RdiHost host;
  ASSERT_TRUE(host.load());
  // 15: count, version and the vector's name.
  ARMword count = 0, record[8] = {};
  EXPECT_EQ(host.vec->info(nullptr, 15, &count, record), 0);
  EXPECT_EQ(count, 36u);
  EXPECT_EQ(record[0], 151u);
  EXPECT_STREQ(reinterpret_cast<const char*>(record + 1), "ZuRDI RDI Dl");
  // 16: the pair is given back, then replaced.
  ARMword give[2] = {4, 5}, take[2] = {9, 9};
  EXPECT_EQ(host.vec->info(nullptr, 16, give, take), 0);
  EXPECT_EQ(take[0], 0u);
  EXPECT_EQ(take[1], 0u);
  EXPECT_EQ(host.vec->info(nullptr, 16, nullptr, take), 0);
  EXPECT_EQ(take[0], 4u);
  EXPECT_EQ(take[1], 5u);
  // 26 / 27: a registered handle is deregistered only by itself.
  ARMword reg = 0, other = 0;
  EXPECT_EQ(host.vec->info(nullptr, 26, &reg, nullptr), 0);
  EXPECT_EQ(host.vec->info(nullptr, 27, &other, nullptr), 9);
  EXPECT_EQ(host.vec->info(nullptr, 27, &reg, nullptr), 0);
  EXPECT_EQ(host.vec->info(nullptr, 27, &reg, nullptr), 9);
  // 28 with a zero count: the count only.
  ARMword modules = 0;
  EXPECT_EQ(host.vec->info(nullptr, 28, &modules, nullptr), 0);
  EXPECT_EQ(modules, 1u);
  // 57, 512, 513, 0x732.
  ARMword a = 0, b = 0;
  EXPECT_EQ(host.vec->info(nullptr, 57, &a, &b), 0);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 1u);
  ARMword block[6];
  std::memset(block, 0xFF, sizeof block);
  EXPECT_EQ(host.vec->info(nullptr, 512, block, nullptr), 0);
  for (ARMword w : block) EXPECT_EQ(w, 0u);
  const char* text = nullptr;
  EXPECT_EQ(host.vec->info(nullptr, 513, reinterpret_cast<ARMword*>(&text), nullptr), 0);
  EXPECT_STREQ(text, "RDIError_Error");
  ARMword records = 5;
  const void* list = &records;
  EXPECT_EQ(host.vec->info(nullptr, 0x732, &records, reinterpret_cast<ARMword*>(&list)), 0);
  EXPECT_EQ(records, 0u);
  EXPECT_EQ(list, nullptr);
  // Codes that write through a pointer refuse a null one.
  EXPECT_EQ(host.vec->info(nullptr, 0, nullptr, nullptr), 9);
  EXPECT_EQ(host.vec->info(nullptr, 57, &a, nullptr), 9);
  // The host interface comes with RDI_OpenAgent (which fails here: no device).
  EXPECT_EQ(host.open(), RDIError_SoftInitialiseError);
  ARMword dummy = 0;
  EXPECT_EQ(host.vec->info(nullptr, 0x801, &dummy, nullptr), 254);
  EXPECT_THAT(host.all_lines(), HasSubstr("Debug: Enter RDI_Info(), type = 0x00000801 (2049)\n"
                                          " ========= IAR Plugin(ZuRDI) V1.2.0 =========\n\n"));
}

}  // namespace
