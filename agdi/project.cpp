#include "agdi/project.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <tinyxml.h>

#include "agdi/xml_shape.h"
#include "lowlevel/devdb/xml_file.h"
#include "platform/paths.h"

namespace {

project_info g_project;
char g_keilRoot[260];

bool read_whole(const std::string& path, std::string& out) {
  std::ifstream in(platform::to_native_path(path), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void set_device(project_info* record, std::string_view name) {
  std::snprintf(record->deviceName, sizeof record->deviceName, "%.*s", static_cast<int>(name.size()), name.data());
}

// UTF-16LE (after the byte-order mark) to UTF-8.
std::string narrow_utf16(const std::string& bytes) {
  std::string out;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t lo = static_cast<uint8_t>(bytes[i + 2]) | static_cast<uint8_t>(bytes[i + 3]) << 8;
      if (lo >= 0xDC00 && lo < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else {
        cp = '?';
      }
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = '?';
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

const char* text_of(TiXmlElement* e) {
  const char* t = e != nullptr ? e->GetText() : nullptr;
  return t != nullptr ? t : "";
}

}  // namespace

project_info& project_get() { return g_project; }
const char* project_keilRoot() { return g_keilRoot; }

void project_reset() {
  g_project = {};
  g_keilRoot[0] = '\0';
}

std::string project_folderOf(const char* path) {
  if (path == nullptr) return {};
  const std::string p = path;
  const size_t cut = p.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

bool project_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(platform::to_native_path(path), ec);
}

int project_depNames(const char* projectPath, std::string& projectName, std::string& targetName) {
  if (projectPath == nullptr) return 0;
  std::string dep = projectPath;
  const size_t dot = dep.find_last_of('.');
  if (dot == std::string::npos) return 0;
  dep = dep.substr(0, dot + 1) + "dep";
  std::ifstream in(platform::to_native_path(dep), std::ios::binary);
  if (!in) return 0;
  std::string line;
  std::getline(in, line);
  if (line.size() > 512) line.resize(512);
  line = line.substr(0, line.find_first_of(":\r"));
  std::vector<std::string> quoted;
  size_t pos = 0;
  while (quoted.size() < 2) {
    const size_t open = line.find('\'', pos);
    if (open == std::string::npos) break;
    const size_t close = line.find('\'', open + 1);
    if (close == std::string::npos) break;
    quoted.push_back(line.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  if (quoted.size() < 2) return 0;  // without both names nothing is known
  projectName = quoted[0];
  targetName = quoted[1];
  return 1;
}

int project_targetFromPath(const char* path, std::string& targetName) {
  if (path == nullptr) return 0;
  std::string name = path;
  const size_t sep = name.find_last_of("\\/");
  if (sep != std::string::npos) name = name.substr(sep + 1);
  targetName = name.substr(0, name.find('.'));
  return 1;
}

namespace {

// Parse, walk and destroy (the document's destructor recurses as deep as the
// parse did) in one place.
int find_device(const std::string& text, const char* targetName, project_info* record) {
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) return 0;
  TiXmlElement* root = doc.RootElement();
  TiXmlElement* targets = root != nullptr ? root->FirstChildElement("Targets") : nullptr;
  if (targets == nullptr) return 0;
  for (TiXmlElement* t = targets->FirstChildElement("Target"); t != nullptr; t = t->NextSiblingElement("Target")) {
    if (std::strcmp(text_of(t->FirstChildElement("TargetName")), targetName) != 0) continue;
    TiXmlElement* option = t->FirstChildElement("TargetOption");
    TiXmlElement* common = option != nullptr ? option->FirstChildElement("TargetCommonOption") : nullptr;
    if (common == nullptr) return 0;
    if (TiXmlElement* device = common->FirstChildElement("Device")) set_device(record, text_of(device));
    return 1;
  }
  return 0;
}

struct find_job {
  const std::string* text;
  const char* targetName;
  project_info* record;
  int result;
};

void* find_device_thread(void* arg) {
  auto* job = static_cast<find_job*>(arg);
  job->result = find_device(*job->text, job->targetName, job->record);
  return nullptr;
}

}  // namespace

size_t project_uvprojNestingBound(const std::string& text) { return xml_parseShape(text.c_str()).depth; }

bool project_uvprojParsable(const std::string& text) {
  if (text.size() > PROJECT_UVPROJ_BYTES_MAX ||
      static_cast<size_t>(std::count(text.begin(), text.end(), '<')) > PROJECT_UVPROJ_OPENINGS_MAX)
    return false;
  const xml_shape shape = xml_parseShape(text.c_str());
  return shape.depth <= PROJECT_UVPROJ_DEPTH_MAX && shape.attributes <= PROJECT_UVPROJ_ATTRIBUTES_MAX;
}

size_t project_uvprojStackBytes(size_t bound) {
  const size_t page = 4096;
  const size_t bytes = 256 * 1024 + bound * PROJECT_UVPROJ_LEVEL_BYTES;
  return std::max<size_t>((bytes + page - 1) / page * page, PTHREAD_STACK_MIN);
}

int project_readUvproj(const char* path, const char* targetName, project_info* record) {
  if (path == nullptr || targetName == nullptr) return 0;
  std::string bytes;
  if (!read_whole(path, bytes) || bytes.empty()) return 0;
  std::string text = bytes;
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    text = narrow_utf16(bytes);
    if (static_cast<long long>(text.size()) < static_cast<long long>(bytes.size() / 2) - 20) return 0;
    // The declaration still names UTF-16; the text is UTF-8 now.
    const size_t enc = text.find("encoding=\"UTF-16\"");
    if (enc != std::string::npos && enc < 200) text.replace(enc, 17, "encoding=\"UTF-8\"");
  }
  // The parser reads the project as UTF-8 from the first byte: give it only
  // whole characters.
  xml_wholeCharacters(text);
  if (!project_uvprojParsable(text)) return 0;
  const size_t bound = project_uvprojNestingBound(text);
  // The host's thread may have a small stack: the parse gets one of its own
  // that holds as many levels as the text opens.
  find_job job{&text, targetName, record, 0};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, project_uvprojStackBytes(bound)) == 0 &&
                       pthread_create(&thread, &attr, find_device_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return 0;
  pthread_join(thread, nullptr);
  return job.result;
}

namespace {

// Where the option block of a target starts: its own line
// "Options n,m,k  // Target 'NAME'" (the list at the top of the file names
// every target too, so the name alone is not enough). npos when no such line.
size_t uv2_targetBlock(const std::string& text, const std::string& name) {
  const std::string tag = "// Target '" + name + "'";
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    const size_t nl = text.rfind('\n', at);
    const size_t lineStart = nl == std::string::npos ? 0 : nl + 1;
    size_t after = at + tag.size();
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    const bool lineEnds = after == text.size() || text[after] == '\r' || text[after] == '\n';
    if (lineEnds && text.compare(lineStart, 8, "Options ") == 0) return lineStart;
  }
  return std::string::npos;
}

}  // namespace

void project_readUv2(const char* path, const char* targetName, project_info* record) {
  if (path == nullptr || targetName == nullptr || targetName[0] == '\0') return;
  std::string text;
  if (!read_whole(path, text) || text.empty()) return;
  static const char kKey[] = "Device (";
  size_t key;
  const size_t block = uv2_targetBlock(text, targetName);
  if (block != std::string::npos) {
    // The target's own block, up to its "EndOpt": another target's device is never taken.
    const size_t blockEnd = text.find("\nEndOpt", block);
    key = text.find(kKey, block);
    if (key != std::string::npos && blockEnd != std::string::npos && key > blockEnd) return;
  } else {
    // No block line for the target: from just after the name's first occurrence.
    const size_t at = text.find(targetName);
    if (at == std::string::npos) return;
    key = text.find(kKey, at + 1);
  }
  if (key == std::string::npos) return;
  const size_t start = key + sizeof kKey - 1;
  const size_t end = text.find(')', start);
  if (end == std::string::npos) return;
  set_device(record, std::string_view(text).substr(start, end - start));
}

void project_setKeilRoot(const char* path) {
  if (path == nullptr) return;
  const std::string p = std::string(path).substr(0, 199);
  size_t at = p.find("\\ARM\\BIN");
  const size_t alt = p.find("/ARM/BIN");
  if (at == std::string::npos || (alt != std::string::npos && alt < at)) at = alt;
  if (at == std::string::npos) {
    g_keilRoot[0] = '\0';
    return;
  }
  std::snprintf(g_keilRoot, sizeof g_keilRoot, "%s%c", p.substr(0, at).c_str(), p[at]);
}
