// The simulator is the ground truth of the end-to-end tests, so it shares no
// header with what it tests: it includes only its own headers and, of the
// toolkit, the simulator transport's wire format. The plug-ins and the flash
// algorithms include nothing of the simulator either.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every quoted #include of the C and C++ files under `folder` (relative to the
// source tree), as "file: header".
std::vector<std::string> quoted_includes(const std::string& folder) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(TARVEX_SOURCE_DIR) / folder)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".inl")) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, include)) out.push_back(entry.path().filename().string() + ": " + m[1].str());
    }
  }
  return out;
}

bool starts_with_any(const std::string& header, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes)
    if (header.rfind(p, 0) == 0) return true;
  return false;
}

}  // namespace

TEST(Independence, SimulatorIncludesNothingOfWhatItTests) {
  const auto includes = quoted_includes("sim");
  ASSERT_FALSE(includes.empty());
  for (const std::string& inc : includes) {
    const std::string header = inc.substr(inc.find(": ") + 2);
    if (header.find('/') == std::string::npos || header.rfind("sim/", 0) == 0) continue;  // its own
    EXPECT_EQ(header, "platform/simwire.h") << inc;
  }
}

TEST(Independence, PluginsAndAlgorithmsIncludeNothingOfTheSimulator) {
  for (const char* folder : {"marlin", "lowlevel", "adapters", "flash"}) {
    for (const std::string& inc : quoted_includes(folder)) {
      const std::string header = inc.substr(inc.find(": ") + 2);
      EXPECT_FALSE(starts_with_any(header, {"sim/", "marlin_adapter.h", "chip_block.h", "target_impl.h"}))
          << folder << "/" << inc;
    }
  }
}
