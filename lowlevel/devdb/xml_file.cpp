#include "lowlevel/devdb/xml_file.h"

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
