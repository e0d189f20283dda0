#include "zuflash/gui/folder_list.h"

#include <QString>
#include <algorithm>

namespace fs = std::filesystem;

std::vector<fs::directory_entry> sorted_entries(const fs::path& folder, std::error_code& ec) {
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dirEc;
    if (it->path().filename().string().starts_with('.') && it->is_directory(dirEc)) continue;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return QString::fromStdString(a.path().filename().string())
               .compare(QString::fromStdString(b.path().filename().string()), Qt::CaseInsensitive) < 0;
  });
  return entries;
}
