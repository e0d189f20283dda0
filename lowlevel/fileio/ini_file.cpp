#include "lowlevel/fileio/ini_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/files.h"

namespace {

struct file_closer {
  void operator()(FILE* f) const { std::fclose(f); }
};

bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

size_t line_end(const std::string& text, size_t from) {
  while (from < text.size() && !is_line_end(text[from])) ++from;
  return from;
}

// First `c` in [from, end), or npos: a search that stops at the line's end,
// so reading a file looks at each character a bounded number of times.
size_t find_in(const std::string& text, char c, size_t from, size_t end) {
  if (from >= end) return std::string::npos;
  const void* at = std::memchr(text.data() + from, c, end - from);
  return at == nullptr ? std::string::npos : static_cast<size_t>(static_cast<const char*>(at) - text.data());
}

size_t next_line(const std::string& text, size_t from) {
  from = line_end(text, from);
  while (from < text.size() && is_line_end(text[from])) ++from;
  return from;
}

// Start of the body of the first section headed exactly `section`, or npos.
size_t find_section(const std::string& text, const std::string& section) {
  for (size_t pos = 0; pos < text.size(); pos = next_line(text, pos)) {
    if (text[pos] != '[') continue;
    // A header ends with ']' on its own line; a line without one heads no section.
    const size_t nameStart = pos + 1;
    const size_t close = find_in(text, ']', nameStart, line_end(text, nameStart));
    if (close == std::string::npos) continue;
    if (text.compare(nameStart, close - nameStart, section) != 0) continue;
    size_t body = close + 1;
    while (body < text.size() && is_space(text[body])) ++body;
    return body;
  }
  return std::string::npos;
}

}  // namespace

int ini_loadFile(const char* path, std::string& text) {
  text.clear();
  if (path == nullptr) return 0;
  std::unique_ptr<FILE, file_closer> f(std::fopen(path, "r"));
  if (!f) return 0;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    const void* stop = std::memchr(chunk, 0xFF, got);
    if (stop != nullptr) {
      text.append(chunk, static_cast<size_t>(static_cast<const char*>(stop) - chunk));
      return 1;
    }
    text.append(chunk, got);
  }
  return std::ferror(f.get()) ? 0 : 1;
}

ini_find_result ini_findKey(const std::string& text, const char* section, const char* key, ini_position* pos) {
  if (section == nullptr) return INI_NO_SECTION;
  const size_t body = find_section(text, section);
  if (body == std::string::npos) return INI_NO_SECTION;
  ini_position p{};
  p.bodyStart = body;
  if (pos != nullptr) *pos = p;
  if (key == nullptr) return INI_NO_KEY;
  const std::string wanted(key);
  for (size_t line = body; line < text.size(); line = next_line(text, line)) {
    if (text[line] == '[') break;
    if (text[line] == ';') continue;
    const size_t end = line_end(text, line);
    const size_t eq = find_in(text, '=', line, end);
    if (eq == std::string::npos) continue;
    if (text.compare(line, eq - line, wanted) != 0) continue;
    p.keyStart = line;
    p.keyEnd = eq - 1;
    p.valueStart = eq + 1;
    p.lineEnd = end;
    if (pos != nullptr) *pos = p;
    return INI_FOUND;
  }
  return INI_NO_KEY;
}

int ini_readString(const char* key, const char* path, char* out, const char* section, size_t size,
                   const char* def) {
  std::string text;
  ini_position p{};
  const char* from = def;
  size_t len = def != nullptr ? std::strlen(def) : 0;
  int found = 0;
  if (ini_loadFile(path, text) && ini_findKey(text, section, key, &p) == INI_FOUND) {
    from = text.c_str() + p.valueStart;
    len = p.lineEnd - p.valueStart;
    found = 1;
  }
  if (out != nullptr && size > 0 && from != nullptr) {
    if (len > size - 1) len = size - 1;
    std::memcpy(out, from, len);
    out[len] = '\0';
  }
  return found;
}

int ini_readInt(const char* key, const char* path, const char* section, int def) {
  char buf[INI_INT_TEXT_MAX + 1];
  if (!ini_readString(key, path, buf, section, sizeof buf, nullptr)) return def;
  return std::atoi(buf);
}

int ini_setString(std::string& text, const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr) return 0;
  if (value == nullptr) value = "";
  // A line break would end the line early and start another: the rest would be
  // read back as a section or key of its own.
  for (const char* t : {section, key, value})
    if (std::strpbrk(t, "\r\n") != nullptr) return 0;
  ini_position p{};
  const std::string line = std::string(key) + "=" + value + "\n";
  switch (ini_findKey(text, section, key, &p)) {
    case INI_NO_SECTION:
      text += (text.empty() ? "[" : "\n[") + std::string(section) + "]\n" + line;
      break;
    case INI_NO_KEY: {
      // The new line goes at the body's start, after any blanks before the
      // section's first line: the reader skips those, so that line's key reads
      // as it did before.
      const size_t at = p.bodyStart;
      // Text there that begins with '[' ends the section for the reader; moved to
      // the start of a line it would head a section the file does not have.
      if (at > 0 && !is_line_end(text[at - 1]) && at < text.size() && text[at] == '[') return 0;
      // A body that begins on the header's line, or a header on the file's last
      // line without a line end: the new line needs a line end before it.
      size_t back = at;
      while (back > 0 && (text[back - 1] == ' ' || text[back - 1] == '\t')) --back;
      if (back > 0 && !is_line_end(text[back - 1]))
        text.insert(at, "\n" + line);
      else
        text.insert(at, line);
      break;
    }
    case INI_FOUND:
      text.replace(p.valueStart, p.lineEnd - p.valueStart, value);
      break;
  }
  return 1;
}

namespace {

// Whole or not at all: a file cut by a full disk would read back with its
// later keys missing, and their defaults in their place.
int save_whole(const char* path, const std::string& text, bool durable) {
  if (path == nullptr) return 0;
  const int error = platform::write_file_whole(path, text, durable);
  errno = error;
  return error == 0 ? 1 : 0;
}

}  // namespace

int ini_saveFile(const char* path, const std::string& text) { return save_whole(path, text, true); }

int ini_writeString(const char* section, const char* value, const char* key, const char* path) {
  if (section == nullptr || key == nullptr || path == nullptr) return 0;
  std::string text;
  ini_loadFile(path, text);  // a missing file counts as empty
  if (!ini_setString(text, section, key, value)) return 0;
  // One key of many that a caller sets in a row: whole, without waiting for the
  // disk each time.
  return save_whole(path, text, false);
}

IniFile::IniFile(std::string name) : fileName(std::move(name)) {}

IniFile::~IniFile() = default;

bool IniFile::writeString(const char* key, const char* value) {
  return ini_writeString(section.c_str(), value, key, fileName.c_str()) != 0;
}

bool IniFile::writeInt(const char* key, int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  return writeString(key, buf);
}

std::string IniFile::readString(const char* key, const char* def) {
  char buf[INI_VALUE_MAX + 1];
  buf[0] = '\0';
  ini_readString(key, fileName.c_str(), buf, section.c_str(), sizeof buf, def);
  return std::string(buf);
}
