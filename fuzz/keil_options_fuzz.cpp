// The Keil driver's option string and the host's project files. The input is
// "option string\0target name\0project bytes". The option string read, written
// and read again writes the same text; the project is read as .uvproj, .Uv2 and
// its .dep file.
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agdi/agdi_reset.h"
#include "agdi/agdi_state.h"
#include "agdi/project.h"
#include "agdi/optstr.h"
#include "agdi/settings.h"
#include "fuzz_support.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"

namespace {

// Path handed to the driver as its module. Only the folder part matters here: no file is written
// under this name.
std::string g_module;

// The driver reads Tarvex/ZuConfig.xml beside itself; it names the build's database.
void set_up_driver() {
  const std::string bin = TARVEX_BIN_DIR;
  std::filesystem::create_directories(fuzz::scratch_dir() + "Tarvex");
  fuzz::write_file("Tarvex/ZuConfig.xml", "<?xml version=\"1.0\"?>\n<GlobalConfig><TOOLKIT_DIR>" + bin +
                                              "</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR>" + bin +
                                              "</TOOLKIT_CONFIG_DIR><TOOLKIT_FLASH_DIR>" + bin +
                                              "</TOOLKIT_FLASH_DIR></GlobalConfig>\n");
  g_module = fuzz::scratch_dir() + "tarvex-agdi.so";
}

// Puts the driver back to a known state before each input. The module folder has to be set before
// config_loadDriver, which finds Tarvex/ZuConfig.xml through it.
void fresh_driver() {
  errors_reset();
  adapter_reset();
  devdb_reset();
  config_reset();
  agdi_reset();
  settings_setModuleFolder(g_module.c_str());
  FUZZ_CHECK(config_loadDriver() == 1);
}

std::string write_options() {
  std::vector<char> buf(8192);
  optstr_write(buf.data(), buf.size());
  return buf.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up_driver();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul1 = all.find('\0');
  // Without a first NUL the search is skipped, since npos + 1 would wrap to 0 and start again from
  // the beginning.
  const size_t nul2 = nul1 == std::string_view::npos ? nul1 : all.find('\0', nul1 + 1);
  std::string options(all.substr(0, nul1));
  // For "ab\0T\0xyz" the NULs are at 2 and 4, so the target is the 4 - 2 - 1 = 1 character "T".
  // With no second NUL the count is huge and substr cuts it at the end of the input.
  const std::string target(nul1 == std::string_view::npos ? std::string_view() : all.substr(nul1 + 1, nul2 - nul1 - 1));
  const std::string_view project = nul2 == std::string_view::npos ? std::string_view() : all.substr(nul2 + 1);

  fresh_driver();
  optstr_read(options.data());
  const std::string once = write_options();
  // optstr_read takes a writable buffer, so it gets a copy and once stays intact for the
  // comparison.
  std::string again = once;
  optstr_read(again.data());
  // Compares the two written texts, not the input: arbitrary options need not survive literally,
  // but the driver's own output must.
  FUZZ_CHECK(write_options() == once);

  // The same bytes go under all three names, so one input exercises each project format.
  const std::string uvproj = fuzz::write_file("p.uvproj", project);
  fuzz::write_file("p.Uv2", project);
  fuzz::write_file("p.dep", project);
  std::string projectName, targetName;
  project_depNames(uvproj.c_str(), projectName, targetName);
  project_info record{};
  project_readUvproj(uvproj.c_str(), target.c_str(), &record);
  FUZZ_CHECK(strnlen(record.deviceName, PROJECT_DEVICE_SIZE) < PROJECT_DEVICE_SIZE);
  const std::string uv2 = fuzz::scratch_dir() + "p.Uv2";
  // The record is not cleared in between, so this reader starts from whatever the .uvproj reader
  // left in it.
  project_readUv2(uv2.c_str(), target.c_str(), &record);
  FUZZ_CHECK(strnlen(record.deviceName, PROJECT_DEVICE_SIZE) < PROJECT_DEVICE_SIZE);
  project_setKeilRoot(uvproj.c_str());
  agdi_reset();
  return 0;
}
