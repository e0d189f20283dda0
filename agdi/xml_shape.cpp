#include "agdi/xml_shape.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <tinyxml.h>

namespace {

constexpr size_t kStop = static_cast<size_t>(-1);  // the parse ends here
constexpr size_t kNamesCompared = 1024;

class Walk {
 public:
  explicit Walk(const char* text) : s_(text) {}

  xml_shape run() {
    size_t p = space(0);
    while (p != kStop && s_[p] != '\0') {
      if (s_[p] != '<') {
        // Text: inside an element it runs to the next '<'; at the top level
        // it ends the parse.
        p = open_.empty() ? kStop : text(p);
      } else if (!open_.empty() && s_[p + 1] == '/') {
        p = end_tag(p);
      } else {
        p = node(p);
      }
      if (p != kStop) p = space(p);
    }
    return {deepest_, most_attributes_};
  }

 private:
  static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }
  // Bytes from 127 up count as letters, as the parser counts them.
  static bool is_alpha(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 127 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
  }
  static bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
  static bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

  bool starts(size_t p, std::string_view with, bool anyCase = false) const {
    for (size_t i = 0; i < with.size(); ++i) {
      if (s_[p + i] == '\0') return false;
      if (anyCase ? lower(s_[p + i]) != with[i] : s_[p + i] != with[i]) return false;
    }
    return true;
  }

  // White space, and the three UTF-8 sequences the parser skips as such.
  size_t space(size_t p) const {
    while (s_[p] != '\0') {
      const auto* u = reinterpret_cast<const unsigned char*>(s_ + p);
      if (u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
        p += 3;
      } else if (is_space(s_[p])) {
        ++p;
      } else {
        break;
      }
    }
    return p;
  }

  size_t name(size_t p) const {
    if (!is_alpha(s_[p]) && s_[p] != '_') return kStop;
    while (is_alnum(s_[p]) || s_[p] == '_' || s_[p] == '-' || s_[p] == '.' || s_[p] == ':') ++p;
    return p;
  }

  // "&#...;" and "&#x...;" reach to the next ';' in the whole text and need
  // digits back from it to the '#' or 'x'; anything else after '&' is one
  // character or one of the five named references, neither holding markup.
  size_t reference(size_t p) const {
    if (s_[p + 1] == '#' && s_[p + 2] != '\0') {
      const bool hex = s_[p + 2] == 'x';
      if (hex && s_[p + 3] == '\0') return kStop;
      const char* q = std::strchr(s_ + p + (hex ? 3 : 2), ';');
      if (q == nullptr) return kStop;
      for (const char* d = q - 1; *d != (hex ? 'x' : '#'); --d)
        if (!(hex ? is_hex(*d) : (*d >= '0' && *d <= '9'))) return kStop;
      return static_cast<size_t>(q - s_) + 1;
    }
    for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
      if (starts(p, e)) return p + e.size();
    return p + 1;
  }

  // One character of text: the length its first byte announces, or a reference.
  size_t character(size_t p) const {
    const int length = TiXmlBase::utf8ByteTable[static_cast<unsigned char>(s_[p])];
    if (length <= 1) return s_[p] == '&' ? reference(p) : p + 1;
    for (int i = 1; i < length; ++i)
      if (s_[p + i] == '\0') return kStop;  // the parser would step past the end
    return p + static_cast<size_t>(length);
  }

  // Characters up to `end`, which is passed; the end of the text stops.
  size_t until(size_t p, std::string_view end) const {
    while (s_[p] != '\0' && !starts(p, end)) {
      p = character(p);
      if (p == kStop) return kStop;
    }
    return s_[p] == '\0' ? kStop : p + end.size();
  }

  size_t text(size_t p) const {
    while (s_[p] != '\0' && s_[p] != '<') {
      p = is_space(s_[p]) ? p + 1 : character(p);
      if (p == kStop) return kStop;
    }
    return s_[p] == '\0' ? kStop : p;
  }

  // name = "value", name = 'value' or name = value.
  size_t attribute(size_t p) const {
    p = name(space(p));
    if (p == kStop || s_[p] == '\0') return kStop;
    p = space(p);
    if (s_[p] != '=') return kStop;
    p = space(p + 1);
    if (s_[p] == '\0') return kStop;
    if (s_[p] == '\'' || s_[p] == '"') return until(p + 1, std::string_view(s_ + p, 1));
    while (s_[p] != '\0' && !is_space(s_[p]) && s_[p] != '/' && s_[p] != '>') {
      if (s_[p] == '\'' || s_[p] == '"') return kStop;
      ++p;
    }
    return p;
  }

  // "<?xml": up to its '>', reading the version, encoding and standalone
  // values as attributes and stepping over anything else word by word.
  size_t declaration(size_t p) const {
    p += 5;
    while (s_[p] != '\0') {
      if (s_[p] == '>') return p + 1;
      p = space(p);
      if (s_[p] == '\0') return kStop;
      if (starts(p, "version", true) || starts(p, "encoding", true) || starts(p, "standalone", true)) {
        p = attribute(p);
        if (p == kStop) return kStop;
      } else {
        while (s_[p] != '\0' && s_[p] != '>' && !is_space(s_[p])) ++p;
      }
    }
    return kStop;
  }

  // The element is a node of the document at the next level, whether or not
  // its tag parses; with '>' its content is read a level deeper.
  size_t element(size_t p) {
    if (open_.size() + 1 > deepest_) deepest_ = open_.size() + 1;
    const size_t start = space(p + 1);
    p = name(start);
    if (p == kStop || s_[p] == '\0') return kStop;
    const std::pair<size_t, size_t> tag{start, p - start};
    names_.clear();
    size_t count = 0;
    while (s_[p] != '\0') {
      p = space(p);
      if (s_[p] == '\0') return kStop;
      if (s_[p] == '/') return s_[p + 1] == '>' ? p + 2 : kStop;
      if (s_[p] == '>') {
        open_.push_back(tag);
        return p + 1;
      }
      const size_t at = space(p);
      p = attribute(p);
      if (p == kStop) return kStop;
      // A name the element already has ends the parse (looked for among the
      // first kNamesCompared; a text with more is refused for their number).
      if (count < kNamesCompared) {
        const std::string_view added(s_ + at, name(at) - at);
        for (std::string_view n : names_)
          if (n == added) return kStop;
        names_.push_back(added);
      }
      if (++count > most_attributes_) most_attributes_ = count;
    }
    return kStop;
  }

  // "</name>" exactly, for the innermost open element.
  size_t end_tag(size_t p) {
    const auto [start, length] = open_.back();
    if (std::strncmp(s_ + p + 2, s_ + start, length) != 0 || s_[p + 2 + length] != '>') return kStop;
    open_.pop_back();
    return p + 3 + length;
  }

  size_t node(size_t p) {
    if (starts(p, "<?xml", true)) return declaration(p);
    if (starts(p, "<!--")) {  // read byte by byte, references and all
      const char* end = std::strstr(s_ + p + 4, "-->");
      return end == nullptr ? kStop : static_cast<size_t>(end - s_) + 3;
    }
    if (starts(p, "<![CDATA[")) {
      const char* end = std::strstr(s_ + p + 9, "]]>");
      return end == nullptr ? kStop : static_cast<size_t>(end - s_) + 3;
    }
    if (!starts(p, "<!") && (is_alpha(s_[p + 1]) || s_[p + 1] == '_')) return element(p);
    // Unknown markup: to the next '>'.
    const char* end = std::strchr(s_ + p + 1, '>');
    return end == nullptr ? kStop : static_cast<size_t>(end - s_) + 1;
  }

  const char* s_;
  std::vector<std::pair<size_t, size_t>> open_;  // names of the elements being read
  std::vector<std::string_view> names_;           // attribute names of the element being read
  size_t deepest_ = 0;
  size_t most_attributes_ = 0;
};

}  // namespace

xml_shape xml_parseShape(const char* text) { return text == nullptr ? xml_shape{0, 0} : Walk(text).run(); }
