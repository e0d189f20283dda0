// Small settings files of the INI form: "[section]" header lines and
// "key=value" lines. Every read loads and scans the whole file; every write
// rewrites it.
#pragma once

#include <cstddef>
#include <string>

// Where a key was found in a file's text (offsets into the text).
struct ini_position {
  size_t bodyStart;   // first character of the section body
  size_t keyStart;    // first character of the key
  size_t keyEnd;      // position of the '=' minus one
  size_t valueStart;  // first character after the '='
  size_t lineEnd;     // line feed, carriage return or end of text after the value
};

enum ini_find_result {
  INI_NO_SECTION = 0,
  INI_NO_KEY = 1,  // section found (bodyStart set), key not
  INI_FOUND = 2,
};

// Longest value readString hands back, and the widest integer text.
inline constexpr size_t INI_VALUE_MAX = 4095;
inline constexpr size_t INI_INT_TEXT_MAX = 31;

// Read the file as text, up to its end or a 0xFF byte. 0 when it cannot be read.
int ini_loadFile(const char* path, std::string& text);

// Find `key` in the first section whose header is exactly `section`. A header
// is a line "[name]": a line that begins with '[' but has no ']' heads no
// section (it still ends the body of the one before). Section names and keys
// are compared exactly (case counts); lines beginning with ';' are comments; a
// line without '=' holds no key.
ini_find_result ini_findKey(const std::string& text, const char* section, const char* key, ini_position* pos);

// Copy the value into `out` (at most size - 1 characters, NUL-terminated) → 1;
// when the file, section or key is missing copy `def` (when not null) → 0.
int ini_readString(const char* key, const char* path, char* out, const char* section, size_t size, const char* def);

// The leading decimal digits of the value (atoi), or `def`.
int ini_readInt(const char* key, const char* path, const char* section, int def);

// Set `key` to `value` in `section`, adding the section or the key when
// missing, and rewrite the file whole (as ini_saveFile, without waiting for the
// disk). 1 when it was written; 0 without touching the file when the section,
// key or value holds a line break, or when it could not be written.
int ini_writeString(const char* section, const char* value, const char* key, const char* path);

// The edit of ini_writeString on a text in memory: set `key` to `value` in
// `section`, adding the section or the key as ini_writeString does. Lets a caller
// make many changes and write the file once. 1 unless an argument is null or
// holds a line break, or the section's header line goes on with another '[...]'
// that a new key's line would turn into a header (the text is then unchanged).
int ini_setString(std::string& text, const char* section, const char* key, const char* value);

// Write `text` as the whole file, replacing the old one only once the new one
// is wholly on the disk. 1 when it was written; 0 with errno set and the old
// file as it was.
int ini_saveFile(const char* path, const std::string& text);

class IniFile {
 public:
  explicit IniFile(std::string fileName);
  virtual ~IniFile();

  bool writeString(const char* key, const char* value);
  bool writeInt(const char* key, int value);
  std::string readString(const char* key, const char* def);

  std::string section;  // the section the next reads and writes use

 private:
  std::string fileName;
};
