#include "agdi/setup_model.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "agdi/detect.h"
#include "agdi/flm_runner.h"
#include "agdi/project.h"
#include "agdi/settings.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"

const choice kPortChoices[2] = {{"SWD", 0}, {"JTAG", 1}};
const choice kClockChoices[5] = {
    {"2MHz", 2000000}, {"1MHz", 1000000}, {"500KHz", 500000}, {"300KHz", 300000}, {"100KHz", 100000}};
const choice kResetChoices[3] = {{"HW RESET", 0}, {"SYSRESETREQ", 2}, {"VECTRESET", 1}};
const char* const kConnectChoices[4] = {"Normal", "Under Reset", "Pre-Reset", "Post-Reset"};

namespace {

template <size_t N>
int find_value(const choice (&table)[N], uint32_t value) {
  for (size_t i = 0; i < N; ++i)
    if (table[i].value == value) return static_cast<int>(i);
  return -1;
}

}  // namespace

const char* flm_typeText(uint32_t devType) {
  static const char* const kTypes[] = {"Unknown", "On-chip Flash Memory", "External Flash Device 8-bit",
                                       "External Flash Device 16-bit", "External Flash Device 32-bit",
                                       "External Flash Device SPI"};
  return devType < 6 ? kTypes[devType] : "Unknown";
}

std::string flm_sizeText(uint32_t size) {
  char text[32];
  if (size >= 0x100000) std::snprintf(text, sizeof text, "%dMB", static_cast<int>(size >> 20));
  else if (size < 1024) std::snprintf(text, sizeof text, "%dB", static_cast<int>(size));
  else std::snprintf(text, sizeof text, "%dKB", static_cast<int>(size >> 10));
  return text;
}

bool flm_describe(const char* path, flm_row& row) {
  FlashDevice d;
  const int32_t before = last_error;
  const bool ok = flm_readDescriptor(path, &d) != 0;
  if (before == 0) error_clear();  // an unreadable file only loses its row
  if (!ok) return false;
  char range[40];
  std::snprintf(range, sizeof range, "%08XH--%08XH", d.DevAdr, d.DevAdr + d.szDev - 1);
  d.DevName[sizeof d.DevName - 1] = '\0';
  row = {path, d.DevName, flm_typeText(d.DevType), flm_sizeText(d.szDev), range};
  return true;
}

setup_model::setup_model() {
  agdi_state_record& st = agdi_state();
  settings = st.settings;
  std::memcpy(flmPaths, st.flmPaths, sizeof flmPaths);
  eraseMode = st.eraseMode;
  runAfter = st.runAfter;
  verifyAfter = st.verifyAfter;
}

void setup_model::ok() {
  agdi_state_record& st = agdi_state();
  st.settings = settings;
  std::memcpy(st.flmPaths, flmPaths, sizeof flmPaths);
  st.eraseMode = eraseMode;
  st.runAfter = runAfter;
  st.verifyAfter = verifyAfter;
}

std::vector<std::string> setup_model::adapterNames() const {
  std::vector<std::string> names;
  for (const adapter_info* row = adapter_table(); row->name != nullptr; ++row) names.push_back(row->name);
  return names;
}

void setup_model::fillPorts(bool opening) {
  ports.clear();
  const adapter_info* row = adapter_getInfo(settings.adapter.adapterName);
  if (row == nullptr || row->swdSupported) ports.push_back(kPortChoices[0]);
  if (row == nullptr || row->jtagSupported) ports.push_back(kPortChoices[1]);
  const char* want = settings.adapter.port == PORT_JTAG ? "JTAG" : "SWD";
  // Only the opening page falls back to the first entry; after a change the
  // box shows no port rather than one that is not the setting.
  portIndex = opening && !ports.empty() ? 0 : -1;
  for (size_t i = 0; i < ports.size(); ++i)
    if (std::strcmp(ports[i].text, want) == 0) portIndex = static_cast<int>(i);
}

void setup_model::retitle() {
  groupTitle = settings.adapter.port == PORT_SWD    ? "SWD Device"
               : settings.adapter.port == PORT_JTAG ? "JTAG Device"
                                                    : "Unkown Device";
}

void setup_model::initDebugPage() {
  const std::vector<std::string> names = adapterNames();
  const auto it = std::find(names.begin(), names.end(), std::string(settings.adapter.adapterName));
  if (it == names.end()) {
    adapterIndex = 0;
    if (!names.empty()) settings_setAdapter(&settings, names[0].c_str());
  } else {
    adapterIndex = static_cast<int>(it - names.begin());
  }
  fillPorts(true);
  clockIndex = find_value(kClockChoices, settings.adapter.clock);
  resetIndex = find_value(kResetChoices, static_cast<uint32_t>(settings.adapter.resetType));
  retitle();
}

void setup_model::chooseAdapter(int index) {
  const std::vector<std::string> names = adapterNames();
  if (index < 0 || index >= static_cast<int>(names.size())) return;
  adapterIndex = index;
  settings_setAdapter(&settings, names[index].c_str());
  if (const adapter_info* row = adapter_getInfo(names[index].c_str())) settings.adapter.clock = row->defaultClock;
  clockIndex = find_value(kClockChoices, settings.adapter.clock);
  if (!settings_portAllowed(&settings, settings.adapter.port)) {
    if (settings_portAllowed(&settings, PORT_SWD)) settings.adapter.port = PORT_SWD;
    else if (settings_portAllowed(&settings, PORT_JTAG)) settings.adapter.port = PORT_JTAG;
    else error_raise(ERR_INVALID_PORT);
  }
  fillPorts(false);
  retitle();
  detect();
}

void setup_model::choosePort(int index) {
  if (index < 0 || index >= static_cast<int>(ports.size())) return;
  const uint32_t port = ports[index].value;
  if (settings_portAllowed(&settings, port)) {
    settings.adapter.port = static_cast<debug_port>(port);
    message.clear();
  } else {
    error_raise(ERR_INVALID_PORT);
    char text[96];
    std::snprintf(text, sizeof text, "device, adapter, & port mismatch !! Force set to %s",
                  settings.adapter.port == PORT_JTAG ? "JTAG" : "SWD");
    message = text;
  }
  fillPorts(false);
  retitle();
  detect();
}

void setup_model::chooseClock(int index) {
  if (index < 0 || index >= 5) return;
  clockIndex = index;
  settings.adapter.clock = kClockChoices[index].value;
  detect();
}

void setup_model::chooseReset(int index) {
  if (index < 0 || index >= 3) return;
  resetIndex = index;
  settings.adapter.resetType = static_cast<reset_type>(kResetChoices[index].value);
}

void setup_model::setCacheCode(bool ticked) { settings.adapter.ifCacheRom = ticked ? 0 : 1; }
bool setup_model::cacheCodeTicked() const { return settings.adapter.ifCacheRom == 0; }

void setup_model::chooseConnect(int index) {
  if (index >= 0 && index < 4) settings.conOpt = static_cast<uint32_t>(index);
}

void setup_model::detect() {
  if (detecting) return;
  detecting = true;
  detect_result r{};
  // A live debugging connection owns the adapter: no detection beside it.
  const int found = agdi_uplevel == nullptr
                        ? detect_debug_port(&r, agdi_state().settings.adapter.deviceName, settings.adapter.adapterName,
                                            settings.adapter.port, settings.adapter.clock)
                        : 0;
  detecting = false;
  if (found) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", r.idcode);
    idcodeText = text;
    deviceText = r.text;
  } else {
    idcodeText = "0xFFFFFFFF";
    deviceText = "No support device found";
  }
}

std::vector<flm_row> setup_model::flashRows() const {
  std::vector<flm_row> rows;
  for (int i = 0; i < flm_count(flmPaths); ++i) {
    // An entry the runner cannot use keeps its row, saying why, so that the
    // user sees it and can remove it.
    flm_row row;
    if (!flm_describe(flmPaths[i], row)) row = {flmPaths[i], flm_unusableReason(flmPaths[i]), "", "", ""};
    rows.push_back(row);
  }
  return rows;
}

int setup_model::removePath(const std::string& path) { return flm_remove(flmPaths, path.c_str()); }
int setup_model::addPath(const std::string& path) { return flm_add(flmPaths, path.c_str()); }

std::vector<flm_row> setup_model::pickerRows() {
  std::vector<flm_row> rows;
  const std::string root = project_keilRoot();
  if (root.empty()) return rows;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(root) / "ARM" / "Flash";
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file(ec) && strcasecmp(ext.c_str(), ".FLM") == 0) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    flm_row row;
    if (flm_describe(f.c_str(), row)) rows.push_back(row);
  }
  return rows;
}
