#include "lowlevel/devdb/parse_number.h"

#include <cctype>
#include <cstring>

namespace {

// Longest text the reader takes; longer texts are refused rather than cut.
constexpr size_t kNumberTextMax = 100;

bool is_separator(char c) {
  switch (c) {
    case ' ': case ';': case ',': case '(': case ')': case '=': case '#': case '!':
    case '$': case '~': case '`': case '&': case '|': case '[': case ']': case '%':
    case '\n': case '\r': case 0x7F: case '{': case '}': case 0x1A: case '\0':
      return true;
    default:
      return false;
  }
}

// Value of one upper-case digit character, or -1 when it is no digit at all.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

}  // namespace

int parse_number(const char* text, int32_t* result) {
  if (text == nullptr || result == nullptr) return 0;
  const size_t len = strnlen(text, kNumberTextMax);
  if (len >= kNumberTextMax) return 0;

  char buf[kNumberTextMax];
  for (size_t i = 0; i < len; ++i) buf[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  buf[len] = '\0';

  const char* p = buf;
  while (*p != '\0' && is_separator(*p)) ++p;
  if (*p == '\0') return 0;
  const char* end = p;
  while (!is_separator(*end)) ++end;

  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  if (p < end && *p == '+') ++p;

  unsigned base = 10;
  const size_t n = static_cast<size_t>(end - p);
  if (n > 0 && (end[-1] == 'Q' || end[-1] == 'O')) {
    base = 8;
    --end;
  } else if (n > 1 && p[1] == 'X') {
    base = 16;
    p += 2;
  } else if (n > 0 && end[-1] == 'H') {
    base = 16;
    --end;
  } else if (n > 0 && end[-1] == 'B') {
    base = 2;
    --end;
  } else if (n > 0 && end[-1] == 'D') {
    --end;
  }

  // Accumulate in 64 bits so that a value past 32 bits is seen, not wrapped.
  uint64_t value = 0;
  for (; p < end; ++p) {
    const int d = digit_value(*p);
    if (d < 0 || static_cast<unsigned>(d) >= base) return 0;
    value = value * base + static_cast<unsigned>(d);
    if (value > 0xFFFFFFFFull) return 0;
  }
  uint32_t v = static_cast<uint32_t>(value);
  if (negative) v = 0u - v;
  *result = static_cast<int32_t>(v);
  return 1;
}
