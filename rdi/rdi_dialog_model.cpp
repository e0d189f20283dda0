#include "rdi/rdi_dialog_model.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/toolkit_config.h"

const char* const rdi_clockTexts[RDI_CLOCK_ENTRIES] = {"100KHz", "300KHz", "500KHz", "1MHz", "2MHz"};
const char* const rdi_clockValues[RDI_CLOCK_ENTRIES] = {"100000", "300000", "500000", "1000000", "2000000"};
const char* const rdi_resetTexts[RDI_RESET_ENTRIES] = {"Hardware", "Soft Core", "Soft System", "Auto Detect"};

namespace {

std::string strip_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool has_xml_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && strcasecmp(name.c_str() + dot + 1, "xml") == 0;
}

int clock_index_of(const std::string& value) {
  for (int i = 0; i < RDI_CLOCK_ENTRIES; ++i)
    if (value == rdi_clockValues[i]) return i;
  return -1;
}

rdi_tree_item* find_device(rdi_tree_item& item, const std::string& device) {
  rdi_tree_item* found = nullptr;
  for (auto& child : item.children) {
    if (child->folder) {
      if (rdi_tree_item* f = find_device(*child, device)) found = f;
    } else if (strcasecmp(child->name.c_str(), device.c_str()) == 0) {
      found = child.get();
    }
  }
  return found;
}

}  // namespace

void rdi_dialog_walkDevices(rdi_tree_item& item, const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      auto child = std::make_unique<rdi_tree_item>();
      child->name = strip_extension(name);
      child->folder = true;
      child->parent = &item;
      rdi_dialog_walkDevices(*child, path);
      item.children.push_back(std::move(child));
    } else if (has_xml_extension(name)) {
      auto child = std::make_unique<rdi_tree_item>();
      child->name = strip_extension(name);
      child->parent = &item;
      item.children.push_back(std::move(child));
    }
  }
  closedir(dir);
}

void rdi_dialog_fillPorts(rdi_dialog_model& m) {
  m.ports.clear();
  m.portIndex = -1;
  const adapter_info* row = adapter_getInfo(m.values.adapter.c_str());
  if (row == nullptr) return;
  if (row->swdSupported && row->jtagSupported) {
    m.ports = {"SWD", "JTAG"};
    m.portIndex = m.values.port == "JTAG" ? 1 : 0;
  } else if (row->swdSupported) {
    m.ports = {"SWD"};
    m.portIndex = 0;
    m.values.port = "SWD";
  } else if (row->jtagSupported) {
    m.ports = {"JTAG"};
    m.portIndex = 0;
    m.values.port = "JTAG";
  }
}

void rdi_dialog_open(rdi_dialog_model& m, const rdi_dialog_values& values) {
  m.values = values;
  // Device tree.
  m.root = rdi_tree_item{};
  m.root.name = "Device";
  m.root.folder = true;
  rdi_dialog_walkDevices(m.root, std::string(config_get()->configDir) + "/devices");
  m.deviceItem = find_device(m.root, m.values.device);
  // Selecting the item notifies the dialog as a user's selection does.
  if (m.deviceItem != nullptr) rdi_dialog_deviceSelected(m, m.deviceItem);
  // Adapters.
  m.adapters.clear();
  m.adapterIndex = -1;
  for (const adapter_info* row = adapter_table(); row->name != nullptr; ++row) {
    if (row->name == m.values.adapter) m.adapterIndex = int(m.adapters.size());
    m.adapters.push_back(row->name);
  }
  if (m.adapterIndex < 0 && !m.adapters.empty()) {
    m.adapterIndex = 0;
    m.values.adapter = m.adapters[0];
  }
  rdi_dialog_fillPorts(m);
  // Clock, reset, check boxes.
  m.clockIndex = clock_index_of(m.values.clock);
  if (m.clockIndex < 0) m.clockIndex = 0;
  if (m.values.resetMode < 0 || m.values.resetMode >= RDI_RESET_ENTRIES) m.values.resetMode = -1;
  if (m.values.cacheValue != 0) m.values.cacheValue = 1;
  if (m.values.runAfter != 1) m.values.runAfter = 0;
}

void rdi_dialog_adapterChanged(rdi_dialog_model& m, int index) {
  if (index < 0 || size_t(index) >= m.adapters.size()) return;
  m.adapterIndex = index;
  m.values.adapter = m.adapters[size_t(index)];
  rdi_dialog_fillPorts(m);
  if (const adapter_info* row = adapter_getInfo(m.values.adapter.c_str())) {
    const int i = clock_index_of(std::to_string(row->defaultClock));
    if (i >= 0) {
      m.clockIndex = i;
      m.values.clock = rdi_clockValues[i];
    }
  }
}

void rdi_dialog_clockChanged(rdi_dialog_model& m, int index) {
  if (index < 0 || index >= RDI_CLOCK_ENTRIES) return;
  m.clockIndex = index;
  m.values.clock = rdi_clockValues[index];
}

void rdi_dialog_portChanged(rdi_dialog_model& m, int index) {
  if (index < 0 || size_t(index) >= m.ports.size()) return;
  m.portIndex = index;
  m.values.port = m.ports[size_t(index)];
}

void rdi_dialog_resetChanged(rdi_dialog_model& m, int index) { m.values.resetMode = index; }

void rdi_dialog_deviceSelected(rdi_dialog_model& m, const rdi_tree_item* item) {
  if (item == nullptr) return;
  m.values.device = item->name;
  if (m.values.adapter != "Zulink") return;
  const std::string& d = m.values.device;
  if (d.rfind("ST", 0) == 0) {
    rdi_dialog_clockChanged(m, 2);  // 500KHz
  } else if (d.rfind("AT", 0) == 0 || d.rfind("LP", 0) == 0) {
    rdi_dialog_clockChanged(m, 1);  // 300KHz
  }
}

void rdi_dialog_cacheClicked(rdi_dialog_model& m, bool checked) { m.values.cacheValue = checked ? 0 : 1; }

void rdi_dialog_runAfterClicked(rdi_dialog_model& m, bool checked) { m.values.runAfter = checked ? 1 : 0; }
