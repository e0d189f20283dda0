// A simulated IDE host for the RDI driver: it lays out an installation of
// its own (the driver, the adapter plug-ins, global.xml and a device
// database), loads ZuRDI.so with dlopen, and plays the host's part: the
// WinRDI calls, the procedure vector, the debug-print, yield and progress
// callbacks, and the answers to message boxes and dialogs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rdi/rdi_abi.h"

namespace rdihost {

// A chip file of the host's device database.
struct chip {
  std::string name;
  std::string debugger = "Cortex-M3";  // debugger file in the build's debuggers folder
  uint32_t ramSize = 0x4000;           // one RAM block at 0x20000000
};

struct message_box_record {
  std::string text, caption;
  unsigned icon;
};

class RdiHost {
 public:
  RdiHost();
  ~RdiHost();
  RdiHost(const RdiHost&) = delete;
  RdiHost& operator=(const RdiHost&) = delete;

  // The installation under the test's own folder. Call before load().
  void add_chip(const chip& c);
  void write_config(const std::string& text);    // config.ini in the user's folder
  void break_global_xml();                       // global.xml that does not parse
  void install_stlink();                         // the ISTlink stand-in beside the driver

  // Loads the driver (all 12 exports must resolve); false on failure.
  bool load();
  // Closes an open agent, then unloads the driver.
  void unload();

  // The 12 exports.
  WinRDI_Config_fn Config = nullptr;
  WinRDI_Download_fn Download = nullptr;
  WinRDI_Get_DLL_Description_fn Get_DLL_Description = nullptr;
  WinRDI_GetRDIProcVec_fn GetRDIProcVec = nullptr;
  WinRDI_GetVersion_fn GetVersion = nullptr;
  WinRDI_Info_fn Info = nullptr;
  WinRDI_Initialise_fn Initialise = nullptr;
  WinRDI_Register_Yield_Callback_fn Register_Yield_Callback = nullptr;
  WinRDI_SetProgressFunc_fn SetProgressFunc = nullptr;
  WinRDI_SetVersion_fn SetVersion = nullptr;
  WinRDI_Valid_RDI_DLL_fn Valid_RDI_DLL = nullptr;
  WinRDI_ZeroProgressValues_fn ZeroProgressValues = nullptr;

  RDI_ProcVec* vec = nullptr;            // after load()
  RDI_AgentHandle agent = nullptr;       // after open()
  RDI_HostosInterface hostos{};          // dbgprint and dbgarg set

  // RDI_OpenAgent with the host interface, then RDI_Open; the result of the
  // first that fails, else 0.
  int open(unsigned type = 0);
  int close();

  // Helpers over the vector.
  int read(uint32_t addr, void* buffer, unsigned n);
  int write(uint32_t addr, const void* data, unsigned n);
  uint32_t read_word(uint32_t addr);
  void write_word(uint32_t addr, uint32_t value);
  int cpu_read(unsigned mode, uint32_t mask, ARMword* values);
  int cpu_write(unsigned mode, uint32_t mask, const ARMword* values);
  uint32_t reg(int bit, unsigned mode = 255);  // one register by its mask bit
  int info(unsigned code, ARMword* p1, ARMword* p2);
  int execute(RDI_PointHandle* point = nullptr);
  int step(unsigned ninstr, RDI_PointHandle* point = nullptr);

  // Callbacks.
  std::vector<std::string> lines;  // complete trace lines, prefix included
  std::string partial;             // text of a line not ended yet
  std::vector<message_box_record> boxes;
  std::vector<rdi_progress> progress;
  int yield_calls = 0;
  std::function<int(int call)> on_yield;  // the yield function's body
  void register_yield();
  void register_progress(uint32_t arg);
  // Answers the next modal dialog of the driver (the dialog object and its name).
  std::function<int(void* dialog, const char* name)> on_dialog;

  const std::string& dir() const { return dir_; }
  std::string install() const { return dir_ + "/install"; }
  std::string config_ini() const { return dir_ + "/config/Tarvex/ZuIARPlugin/config.ini"; }
  std::string all_lines() const;

 private:
  void write_global(bool broken);
  std::string dir_;
  void* lib_ = nullptr;
  std::vector<chip> chips_;
};

// The host of the running test (one per process).
RdiHost* current();

}  // namespace rdihost
