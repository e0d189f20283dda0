// The driver's settings: config.ini under the user's settings folder, the
// four setters every change goes through, and what the configuration dialog
// writes when the user confirms it.
#pragma once

#include <string>

// Where config.ini lies: <settings folder>/Tarvex/ZuIARPlugin/config.ini,
// creating the two folders; the settings folder itself when they cannot be made.
std::string rdi_configPath();

// Reads config.ini into the settings. 1, or 0 when the device name is empty
// (nothing else of the file is read then).
int rdi_loadConfig();

int rdi_setDevice(const char* name);
int rdi_setAdapter(const char* name);
int rdi_setPort(int port);
int rdi_setResetMode(int mode);

// The reset kind that reset mode `mode` stands for with the current device.
int rdi_resolveReset(int mode);

// The values the configuration dialog shows and edits.
struct rdi_dialog_values {
  std::string adapter;
  std::string clock;   // Hz, decimal text
  std::string port;    // "SWD" or "JTAG"
  std::string device;
  int resetMode = -1;  // combo index, -1 for none
  int cacheValue = 0;
  int runAfter = 1;
};

// The dialog's values from the settings in force.
rdi_dialog_values rdi_dialogValuesFromState();

// After OK: writes config.ini and applies the values, in the dialog's order.
// While an agent is open only the file is written; the values are kept and
// applied by rdi_applyPending once the agent is closed.
void rdi_applyDialogValues(const rdi_dialog_values& v);

// Applies values kept from a dialog confirmed during a session; nothing while
// an agent is still open or when nothing is kept.
void rdi_applyPending();

// Runs the configuration dialog modally over `parent`; 0.
int rdi_configDialog(void* parent);
