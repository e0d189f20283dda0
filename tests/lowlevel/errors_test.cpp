#include <gtest/gtest.h>

#include <cstring>

#include "lowlevel/errors.h"

namespace {

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { errors_reset(); }
  void TearDown() override { errors_reset(); }
};

TEST_F(ErrorsTest, TextOfEveryKindOfCode) {
  struct Case {
    int32_t code;
    const char* text;  // null: no row
  };
  const Case cases[] = {
      {0, "Unknow Error"},
      {1, "Invalid adapter name"},
      {14, "Bad device name, context init failed !"},
      {34, "No flash driver function is found "},
      {35, "Flash driver function execute timeout"},
      {37, "Flash driver function execute error"},
      {41, "Invaild program offset,must be integer multiple of the page size"},
      {49, "Verify fails"},
      {36, nullptr},
      {50, nullptr},
      {1000, nullptr},
      {-1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    last_error = c.code;
    const char* text = last_error_text();
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text);
    }
  }
}

TEST_F(ErrorsTest, TableHoldsCodesInOrderWithoutThirtySix) {
  int32_t expected = 0;
  const error_row* row = error_table;
  for (; row->code != ERR_END; ++row) {
    if (expected == 36) ++expected;
    EXPECT_EQ(row->code, expected);
    ASSERT_NE(row->text, nullptr);
    EXPECT_GT(std::strlen(row->text), 0u);
    ++expected;
  }
  EXPECT_EQ(expected, 50);
  EXPECT_STREQ(row->text, "");
}

TEST_F(ErrorsTest, FirstReasonSticksUntilClearedOnlyBlankCheckAndVerifyOverwrite) {
  EXPECT_EQ(error_raise(ERR_INVALID_ADAPTER_NAME), 0);
  EXPECT_EQ(error_raise(ERR_LOAD_DLL), 0);
  EXPECT_EQ(last_error, ERR_INVALID_ADAPTER_NAME);
  EXPECT_EQ(error_overwrite(ERR_VERIFY), 0);
  EXPECT_EQ(last_error, ERR_VERIFY);
  error_clear();
  EXPECT_EQ(last_error, 0);
  error_overwrite(ERR_BLANK_CHECK);
  EXPECT_EQ(last_error, ERR_BLANK_CHECK);
}

// The step in force when the debug port's failure recorded 20 stays with it;
// a later step, a later 20 or another reason do not change what is told.
TEST_F(ErrorsTest, DebugPortFailureKeepsItsStep) {
  error_setStep("Erase");
  error_raise(ERR_USB_COMM);
  EXPECT_EQ(last_error_refusedStep(), nullptr) << "not the debug port's";
  error_clear();
  error_debugPort();
  error_setStep("Program");
  error_debugPort();
  EXPECT_STREQ(last_error_refusedStep(), "Erase");
  error_overwrite(ERR_VERIFY);
  EXPECT_EQ(last_error_refusedStep(), nullptr);
  error_clear();
  EXPECT_EQ(last_error_refusedStep(), nullptr);
  error_setStep(nullptr);
  error_debugPort();
  EXPECT_EQ(last_error, ERR_TARGET_CONNECT);
  EXPECT_EQ(last_error_refusedStep(), nullptr) << "outside any step";
}

}  // namespace
