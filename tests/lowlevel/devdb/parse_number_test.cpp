#include <gtest/gtest.h>

#include <string>

#include "lowlevel/devdb/parse_number.h"

namespace {

TEST(ParseNumber, ReadsEveryNotation) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"0x20000000", 0x20000000},
      {"20000000h", 0x20000000},
      {"0X1bA01477", 0x1BA01477},
      {"777Q", 511},
      {"17o", 15},
      {"1010B", 10},
      {"0x1B", 0x1B},  // a prefix wins over the binary suffix
      {"-12", -12},
      {"-0x10", -16},
      {"+7", 7},
      {"  ;42", 42},
      {"12D", 12},
      {"4294967295", -1},
      {"0xFFFFFFFF", -1},
      {"(5)", 5},
      {"12 34", 12},
      {"-", 0},
      {"H", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v = 0x55;
    EXPECT_EQ(parse_number(c.text, &v), 1);
    EXPECT_EQ(v, c.value);
  }
}

TEST(ParseNumber, RefusesAndLeavesResultUntouched) {
  const std::string longText(120, '1');
  const char* cases[] = {
      "",
      "   ",
      "0x100000000",
      "4294967296",  // one past 32 bits must not wrap to 0
      "99999999999",
      "12G",
      "\t5",
      "0x1:",  // no digit between '9' and 'A'
      "1010B2",
      "8Q",
      longText.c_str(),
      nullptr,
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text != nullptr ? text : "(null)");
    int32_t v = 0x55;
    EXPECT_EQ(parse_number(text, &v), 0);
    EXPECT_EQ(v, 0x55);
  }
}

}  // namespace
