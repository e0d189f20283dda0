// A small INI file accessor over the profile-string calls, as toolsini uses it.
#pragma once

#include <string>

class CIni {
 public:
  explicit CIni(const char* path);
  virtual ~CIni();

  // The value of `key` in `section`, "" when there is none.
  std::string readString(const char* key, const char* section) const;
  // Writes `value` (null writes an empty value); 0 when section or key is null
  // or the write fails, else nonzero.
  int writeString(const char* value, const char* section, const char* key) const;
  // 1 when `key` exists in `section`, else 0.
  int keyExists(const char* section, const char* key) const;

  const std::string& path() const { return path_; }

 private:
  std::string readWithDefault(const char* key, const char* section, const char* def) const;

  std::string path_;
};
