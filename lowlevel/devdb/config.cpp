#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/devdb/xml_file.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

toolkit_config g_config{};

// Folder levels below the start folder that the file search descends.
constexpr int kFindDepthMax = 16;

int copy_folder(const TiXmlElement* root, const char* name, char* folder) {
  const TiXmlElement* e = root->FirstChildElement(name);
  if (e == nullptr) return 0;
  if (!xml_expandPath(xml_text(e), "", "", folder, TOOLKIT_PATH_SIZE)) {
    folder[0] = '\0';
    return 0;
  }
  if (folder[0] == '\0') return 0;
  return std::strcmp(folder, "notset") == 0 ? 0 : 1;
}

// Walk one folder in name order; 0 when it cannot be listed.
int find_in(const fs::path& folder, const char* fileName, std::string& found, int depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Symbolic links to folders are not followed, so a loop cannot trap the search.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (name[0] != '.' && depth < kFindDepthMax) find_in(entry.path(), fileName, found, depth + 1);
    } else if (entry.is_regular_file(ec) && strcasecmp(name.c_str(), fileName) == 0) {
      found = entry.path().string();
    }
  }
  return 1;
}

}  // namespace

const toolkit_config* config_get() { return &g_config; }

void config_reset() { g_config = toolkit_config{}; }

int config_loadFrom(const char* path) {
  g_config = toolkit_config{};
  TiXmlDocument doc;
  if (!xml_loadFile(doc, path)) return 0;
  const TiXmlElement* root = doc.FirstChildElement("GlobalConfig");
  if (root == nullptr) return 0;
  if (!copy_folder(root, "TOOLKIT_DIR", g_config.toolkitDir)) return 0;
  if (!copy_folder(root, "TOOLKIT_CONFIG_DIR", g_config.configDir)) return 0;
  if (!copy_folder(root, "TOOLKIT_FLASH_DIR", g_config.flashDir)) return 0;
  return 1;
}

int config_loadGlobal() {
  const std::string path = std::string(install_dir) + "global.xml";
  return config_loadFrom(path.c_str());
}

int config_findFile(const char* folder, const char* fileName, char* result, size_t resultSize) {
  if (result != nullptr && resultSize > 0) result[0] = '\0';
  if (folder == nullptr || fileName == nullptr || result == nullptr || resultSize == 0) return 0;
  std::string found;
  if (!find_in(fs::path(folder), fileName, found, 0)) return 0;
  if (found.size() < resultSize) std::memcpy(result, found.c_str(), found.size() + 1);
  return 1;
}
