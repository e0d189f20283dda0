#include "lowlevel/fileio/whole_number.h"

#include <cerrno>
#include <cstdlib>

bool read_whole_u32(const char* text, uint32_t* value) {
  if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}
