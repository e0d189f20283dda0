#include "lowlevel/devdb/xml_file.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lowlevel/devdb/parse_number.h"

namespace {

// TinyXML parses nested elements recursively. Every element begins with '<',
// so this many '<' in a file bounds its depth to what the stack bears.
constexpr size_t kMarkupMax = 4096;

struct file_closer {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

int xml_readFile(const char* path, std::string& text) {
  text.clear();
  if (path == nullptr || *path == '\0') return 0;
  std::unique_ptr<FILE, file_closer> f(std::fopen(path, "rb"));
  if (!f) return 0;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    if (text.size() + got > static_cast<size_t>(XML_FILE_MAX)) return 0;
    text.append(chunk, got);
  }
  if (std::ferror(f.get())) return 0;
  // A NUL inside would end the text early: such a file is no XML file.
  if (text.find('\0') != std::string::npos) return 0;
  size_t markup = 0;
  for (char c : text)
    if (c == '<' && ++markup > kMarkupMax) return 0;
  xml_dropCutEnd(text);
  return 1;
}

void xml_dropCutEnd(std::string& text) {
  for (bool cut = true; cut;) {
    cut = false;
    const size_t n = text.size();
    for (size_t i = n >= 3 ? n - 3 : 0; i < n; ++i) {
      if (static_cast<size_t>(TiXmlBase::utf8ByteTable[static_cast<uint8_t>(text[i])]) > n - i) {
        text.resize(i);
        cut = true;
        break;
      }
    }
  }
}

void xml_wholeCharacters(std::string& text) {
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const size_t len = static_cast<size_t>(TiXmlBase::utf8ByteTable[static_cast<uint8_t>(text[i])]);
    bool whole = len >= 1 && i + len <= n;
    for (size_t k = 1; whole && k < len; ++k) whole = (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      text[i++] = '?';
      continue;
    }
    i += len;
  }
}

namespace {

// The parser's view of characters (the C locale's, as TinyXML asks for them).
bool xml_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool xml_nameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 127 || std::isalpha(u) != 0 || c == '_';
}
bool xml_nameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 127 || std::isalnum(u) != 0 || c == '_' || c == '-' || c == '.' || c == ':';
}

// Walks a text as TinyXML's parser does (elements, attributes, declarations,
// comments, CDATA, other markup up to '>'), without recursion.
struct depth_scan {
  const std::string& t;
  static constexpr size_t kStop = std::string::npos;  // where the parser would stop with an error

  bool at(size_t p, const char* s, bool anyCase = false) const {
    for (size_t k = 0; s[k] != '\0'; ++k) {
      if (p + k >= t.size()) return false;
      const char a = t[p + k];
      if (anyCase ? std::tolower(static_cast<unsigned char>(a)) != s[k] : a != s[k]) return false;
    }
    return true;
  }
  size_t skipSpace(size_t p) const {
    while (p < t.size() && xml_space(t[p])) ++p;
    return p;
  }
  size_t past(size_t p, const char* end) const {
    const size_t f = t.find(end, p);
    return f == std::string::npos ? kStop : f + std::strlen(end);
  }
  // name = value; kStop where the parser would refuse it.
  size_t attribute(size_t p) const {
    if (p >= t.size() || !xml_nameStart(t[p])) return kStop;
    while (p < t.size() && xml_nameChar(t[p])) ++p;
    p = skipSpace(p);
    if (p >= t.size() || t[p] != '=') return kStop;
    p = skipSpace(p + 1);
    if (p >= t.size()) return kStop;
    if (t[p] == '"' || t[p] == '\'') return past(p + 1, t[p] == '"' ? "\"" : "'");
    for (; p < t.size() && !xml_space(t[p]) && t[p] != '/' && t[p] != '>'; ++p)
      if (t[p] == '"' || t[p] == '\'') return kStop;
    return p;
  }
  // After "<?xml": up to its '>', reading version, encoding and standalone as attributes.
  size_t declaration(size_t p) const {
    while (p < t.size()) {
      if (t[p] == '>') return p + 1;
      p = skipSpace(p);
      if (p >= t.size()) break;
      if (at(p, "version", true) || at(p, "encoding", true) || at(p, "standalone", true)) {
        p = attribute(p);
        if (p == kStop) return kStop;
      } else {
        while (p < t.size() && t[p] != '>' && !xml_space(t[p])) ++p;
      }
    }
    return kStop;
  }
  // After an element's '<': its name and attributes. Sets `empty` for "/>".
  size_t tag(size_t p, bool* empty) const {
    p = skipSpace(p);
    if (p >= t.size() || !xml_nameStart(t[p])) return kStop;
    while (p < t.size() && xml_nameChar(t[p])) ++p;
    for (;;) {
      p = skipSpace(p);
      if (p >= t.size()) return kStop;
      if (t[p] == '/') {
        if (p + 1 >= t.size() || t[p + 1] != '>') return kStop;
        *empty = true;
        return p + 2;
      }
      if (t[p] == '>') {
        *empty = false;
        return p + 1;
      }
      p = attribute(p);
      if (p == kStop) return kStop;
    }
  }
};

}  // namespace

size_t xml_depth(const std::string& text, size_t limit) {
  const depth_scan s{text};
  size_t depth = 0, deepest = 0;
  for (size_t p = text.find('<'); p != std::string::npos && p < text.size(); p = text.find('<', p)) {
    if (s.at(p, "<?xml", true)) {
      p = s.declaration(p + 5);
    } else if (s.at(p, "<!--")) {
      p = s.past(p + 4, "-->");
    } else if (s.at(p, "<![CDATA[")) {
      p = s.past(p + 9, "]]>");
    } else if (s.at(p, "</")) {
      if (depth > 0) --depth;  // inside an element it ends the innermost one (or the parse)
      p += 2;
    } else if (p + 1 < text.size() && xml_nameStart(text[p + 1])) {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) break;
      bool empty = false;
      p = s.tag(p + 1, &empty);
      if (empty) --depth;
    } else {
      p = s.past(p + 1, ">");  // "<!DOCTYPE", "<?name", "<1": read to '>' as one node
    }
    if (p == depth_scan::kStop) break;
  }
  return deepest;
}

int xml_loadFile(TiXmlDocument& doc, const char* path) {
  std::string text;
  if (!xml_readFile(path, text)) return 0;
  doc.Clear();
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  return doc.Error() ? 0 : 1;
}

const char* xml_text(const TiXmlElement* element) {
  if (element == nullptr) return nullptr;
  const TiXmlNode* child = element->FirstChild();
  if (child == nullptr || child->ToText() == nullptr) return nullptr;
  return child->Value();
}

int xml_isTrue(const TiXmlElement* element, const char* name) {
  const char* v = element != nullptr ? element->Attribute(name) : nullptr;
  return v != nullptr && std::strcmp(v, "true") == 0 ? 1 : 0;
}

uint32_t xml_numberAttribute(const TiXmlElement* element, const char* name) {
  int32_t v = 0;
  if (element == nullptr || !parse_number(element->Attribute(name), &v)) return 0;
  return static_cast<uint32_t>(v);
}

std::vector<const TiXmlElement*> xml_listFrom(const TiXmlElement* parent, const char* first) {
  std::vector<const TiXmlElement*> list;
  if (parent == nullptr) return list;
  for (const TiXmlElement* e = parent->FirstChildElement(first); e != nullptr; e = e->NextSiblingElement())
    list.push_back(e);
  return list;
}

std::vector<mem_block> xml_readBlocks(const TiXmlElement* parent) {
  std::vector<mem_block> blocks;
  for (const TiXmlElement* e : xml_listFrom(parent, "Block")) {
    mem_block b{};
    b.name = e->Attribute("name");
    b.addr = xml_numberAttribute(e, "addr");
    b.size = xml_numberAttribute(e, "size");
    if (xml_isTrue(e, "read")) b.flags |= MEM_READ;
    if (xml_isTrue(e, "write")) b.flags |= MEM_WRITE;
    if (xml_isTrue(e, "execute")) b.flags |= MEM_EXECUTE;
    blocks.push_back(b);
  }
  return blocks;
}

int xml_expandPath(const char* text, const char* token, const char* value, char* out, size_t size) {
  if (text == nullptr || out == nullptr || size == 0) return 0;
  std::string s(text);
  const std::string tok(token);
  const std::string val(value != nullptr ? value : "");
  // Resume after each inserted folder, so a folder holding the token is not expanded again.
  if (!tok.empty())
    for (size_t pos = s.find(tok); pos != std::string::npos; pos = s.find(tok, pos + val.size()))
      s.replace(pos, tok.size(), val);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.size() >= size) return 0;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return 1;
}
