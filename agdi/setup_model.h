// What the setup dialog shows and does, apart from its widgets: the copies it
// edits, the choices of the Debug page, the rows of the Flash Download page
// and of the algorithm picker, and the detection of the debug port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agdi/agdi_state.h"

struct choice {
  const char* text;
  uint32_t value;
};
extern const choice kPortChoices[2];
extern const choice kClockChoices[5];
extern const choice kResetChoices[3];
extern const char* const kConnectChoices[4];

// One row of an FLM list.
struct flm_row {
  std::string path, description, type, size, range;
};

// Texts of an algorithm's device type, size and address range.
const char* flm_typeText(uint32_t devType);
std::string flm_sizeText(uint32_t size);
// Row of an FLM file; false when its descriptor cannot be read.
bool flm_describe(const char* path, flm_row& row);

struct setup_model {
  // Copies of the live settings, taken when the dialog opens.
  driver_settings settings;
  flm_list flmPaths;
  uint32_t eraseMode, runAfter, verifyAfter;

  // Debug page state.
  int adapterIndex = -1;              // row of the adapter table
  std::vector<choice> ports;          // the ports the adapter offers
  int portIndex = -1, clockIndex = -1, resetIndex = -1;
  std::string groupTitle;             // "SWD Device", "JTAG Device", "Unkown Device"
  std::string message;                // static 5018
  std::string idcodeText, deviceText; // edits 5012 and 5014
  bool detecting = false;

  setup_model();                      // copies the live settings
  void ok();                          // copies them back

  std::vector<std::string> adapterNames() const;
  void initDebugPage();
  void chooseAdapter(int index);
  void choosePort(int index);
  void chooseClock(int index);
  void chooseReset(int index);
  void setCacheCode(bool ticked);     // " Cache Code " ticked: ifCacheRom 0
  bool cacheCodeTicked() const;
  void chooseConnect(int index);
  void detect();                      // message 1235, then 1234

  // Flash Download page.
  std::vector<flm_row> flashRows() const;
  int removePath(const std::string& path);
  // Picker: every readable ARM/Flash/*.FLM below the installation folder.
  static std::vector<flm_row> pickerRows();
  int addPath(const std::string& path);

 private:
  // The ports of the adapter and the entry of the port in force; `opening`
  // selects the first entry when that port is not offered.
  void fillPorts(bool opening);
  void retitle();
};
