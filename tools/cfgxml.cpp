// cfgxml: writes the toolkit's three folders into a file in the global.xml layout
// so that an installer can point the programs at the folders it chose.
// It prints nothing but its usage text and always exits with 0: a file that
// cannot be loaded or has no GlobalConfig element is left as it is.
#include <getopt.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lowlevel/devdb/xml_file.h"

namespace {

constexpr const char kUsage[] =
    "%s\nusage:\n"
    "    -g:file  target xml file EG: -g c:\\global.xml\n"
    "    -k:path  tools kit dir   EG: -k c:\\mypath\n"
    "    -c:path  config dir      EG: -c c:\\mypath\n"
    "    -f:path  flash dir       EG: -f c:\\mypath\n";

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Makes `text` the whole content of the element `name` under `parent`,
// adding the element at the end when it is missing.
void set_folder(TiXmlElement* parent, const char* name, const std::string& text) {
  TiXmlElement* element = parent->FirstChildElement(name);
  if (element == nullptr) {
    element = parent->InsertEndChild(TiXmlElement(name))->ToElement();
  }
  element->Clear();
  element->InsertEndChild(TiXmlText(text));
}

}  // namespace

int main(int argc, char** argv) {
  static const option kLongOptions[] = {
      {"global", required_argument, nullptr, 'g'}, {"kit", required_argument, nullptr, 'k'},
      {"config", required_argument, nullptr, 'c'}, {"flash", required_argument, nullptr, 'f'},
      {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0},
  };
  std::string global, kit, config, flash;
  opterr = 0;  // silent: unknown options are ignored
  int c;
  while ((c = getopt_long(argc, argv, "g:k:c:f:h", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'g': global = optarg; break;
      case 'k': kit = optarg; break;
      case 'c': config = optarg; break;
      case 'f': flash = optarg; break;
      case 'h': std::printf(kUsage, base_name(argc > 0 && argv[0] ? argv[0] : "cfgxml")); break;
      default: break;
    }
  }

  // Keep the other elements' texts exactly as they are.
  TiXmlBase::SetCondenseWhiteSpace(false);
  TiXmlDocument doc(global);
  // The parser nests as deep as the file does: a file with more markup than the
  // device database accepts is left alone rather than parsed.
  std::string text;
  if (global.empty() || !xml_readFile(global.c_str(), text)) return 0;
  // The text as the parser's own file loading would hand it over (line ends as
  // '\n'), but from the checked copy, which ends where the parser can stop.
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      lines += text[i];
    } else {
      lines += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  doc.Parse(lines.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (doc.Error()) return 0;
  TiXmlElement* root = doc.FirstChildElement("GlobalConfig");
  if (root == nullptr) return 0;
  set_folder(root, "TOOLKIT_DIR", kit);
  set_folder(root, "TOOLKIT_CONFIG_DIR", config);
  set_folder(root, "TOOLKIT_FLASH_DIR", flash);
  doc.SaveFile();
  return 0;
}
