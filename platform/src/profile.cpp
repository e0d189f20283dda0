// Profile-string access to INI files; the rules are in profile.h.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::profile {
namespace {

struct Line {
  std::string text;  // without its line end
  std::string eol;   // "\r\n", "\n" or "" (last line without an end)
};

enum class Kind { Other, Section, Entry };

struct Parsed {
  Kind kind = Kind::Other;
  std::string_view name;   // section name or key, trimmed
  std::string_view value;  // entry value, trimmed
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Parsed parse_line(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty() || s.front() == ';') return {};
  if (s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return {};
    return {Kind::Section, trim(s.substr(1, close - 1)), {}};
  }
  size_t eq = s.find('=');
  if (eq == std::string_view::npos) return {};
  return {Kind::Entry, trim(s.substr(0, eq)), trim(s.substr(eq + 1))};
}

// Reads the whole file; a missing file is empty. nullopt when it cannot be read.
std::optional<std::string> read_file(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

bool write_file(const char* path, const std::string& data) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

std::vector<Line> split_lines(const std::string& data) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back({data.substr(pos), ""});
      break;
    }
    size_t end = (nl > pos && data[nl - 1] == '\r') ? nl - 1 : nl;
    lines.push_back({data.substr(pos, end - pos), data.substr(end, nl + 1 - end)});
    pos = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) out += l.text + l.eol;
  return out;
}

// Where a key lives: the index of its entry line, or of the line after which a
// new entry goes in the first section of that name. -1 when the section is absent.
struct Location {
  long entry = -1;
  long insert_after = -1;
};

Location locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  section = trim(section);
  key = trim(key);
  Location loc;
  bool inside = false;
  bool first_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    Parsed p = parse_line(lines[i].text);
    if (p.kind == Kind::Section) {
      inside = same_name(p.name, section);
      first_section = inside && loc.insert_after < 0;
      if (first_section) loc.insert_after = static_cast<long>(i);
      continue;
    }
    if (!inside) continue;
    if (p.kind == Kind::Entry && same_name(p.name, key)) {
      loc.entry = static_cast<long>(i);
      return loc;
    }
    if (first_section && !trim(lines[i].text).empty()) loc.insert_after = static_cast<long>(i);
  }
  return loc;
}

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v.remove_prefix(1);
    v.remove_suffix(1);
  }
  return v;
}

}  // namespace

size_t get_string(const char* section, const char* key, const char* def, char* buf, size_t size,
                  const char* path) {
  if (buf == nullptr || size == 0) return 0;
  std::string value = def ? def : "";
  if (section == nullptr || key == nullptr) {
    value.clear();
  } else if (path != nullptr) {
    std::optional<std::string> data = read_file(path);
    if (data) {
      std::vector<Line> lines = split_lines(*data);
      Location loc = locate(lines, section, key);
      if (loc.entry >= 0) value = unquote(parse_line(lines[static_cast<size_t>(loc.entry)].text).value);
    }
  }
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return n;
}

int write_string(const char* section, const char* key, const char* value, const char* path) {
  if (section == nullptr || key == nullptr || path == nullptr) return 0;
  // A line break in any of the texts would split the entry and change the file's layout.
  for (const char* t : {section, key, value}) {
    if (t != nullptr && std::strpbrk(t, "\r\n") != nullptr) return 0;
  }
  std::optional<std::string> data = read_file(path);
  if (!data) return 0;
  std::vector<Line> lines = split_lines(*data);
  std::string eol = "\r\n";
  for (const Line& l : lines) {
    if (!l.eol.empty()) {
      eol = l.eol;
      break;
    }
  }

  Location loc = locate(lines, section, key);
  if (value == nullptr) {
    if (loc.entry < 0) return 1;
    lines.erase(lines.begin() + loc.entry);
  } else if (loc.entry >= 0) {
    Line& l = lines[static_cast<size_t>(loc.entry)];
    l.text = std::string(parse_line(l.text).name) + "=" + value;
  } else {
    std::vector<Line> added;
    size_t at = lines.size();
    if (loc.insert_after < 0) {
      added.push_back({"[" + std::string(section) + "]", eol});
    } else {
      at = static_cast<size_t>(loc.insert_after) + 1;
    }
    added.push_back({std::string(key) + "=" + value, eol});
    if (at > 0 && lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
    lines.insert(lines.begin() + static_cast<long>(at), added.begin(), added.end());
  }
  return write_file(path, join_lines(lines)) ? 1 : 0;
}

}  // namespace platform::profile
