// What the configuration dialog shows and how its controls change the
// values, apart from the widgets: lists, the device tree, and the handlers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rdi/rdi_config.h"

inline constexpr int RDI_CLOCK_ENTRIES = 5;
extern const char* const rdi_clockTexts[RDI_CLOCK_ENTRIES];   // "100KHz" ...
extern const char* const rdi_clockValues[RDI_CLOCK_ENTRIES];  // "100000" ...
inline constexpr int RDI_RESET_ENTRIES = 4;
extern const char* const rdi_resetTexts[RDI_RESET_ENTRIES];

// One item of the device tree: a folder or a chip file.
struct rdi_tree_item {
  std::string name;
  bool folder = false;
  rdi_tree_item* parent = nullptr;
  std::vector<std::unique_ptr<rdi_tree_item>> children;
};

struct rdi_dialog_model {
  rdi_dialog_values values;
  std::vector<std::string> adapters;  // adapter table names, table order
  int adapterIndex = -1;
  std::vector<std::string> ports;
  int portIndex = -1;
  int clockIndex = -1;
  rdi_tree_item root;                   // "Device"
  rdi_tree_item* deviceItem = nullptr;  // the item of the current device
};

// Fills lists and selections from `values` as the dialog opens.
void rdi_dialog_open(rdi_dialog_model& m, const rdi_dialog_values& values);

// Walks <configDir>/devices below `item` (folders and .xml files).
void rdi_dialog_walkDevices(rdi_tree_item& item, const std::string& folder);

// Fills the port list for the current adapter text.
void rdi_dialog_fillPorts(rdi_dialog_model& m);

// Handlers of the controls.
void rdi_dialog_adapterChanged(rdi_dialog_model& m, int index);
void rdi_dialog_clockChanged(rdi_dialog_model& m, int index);
void rdi_dialog_portChanged(rdi_dialog_model& m, int index);
void rdi_dialog_resetChanged(rdi_dialog_model& m, int index);
void rdi_dialog_deviceSelected(rdi_dialog_model& m, const rdi_tree_item* item);
void rdi_dialog_cacheClicked(rdi_dialog_model& m, bool checked);
void rdi_dialog_runAfterClicked(rdi_dialog_model& m, bool checked);
