// Reading a debugger description by device name, and the detection of the
// target's debug port that the setup dialog shows.
#pragma once

#include <cstdint>
#include <string>

struct debug_setting_store;

struct detect_result {
  uint32_t idcode;
  char text[64];
};

// The debugger file named by the device's XML file. 1/0.
int device_debuggerPath(const char* deviceName, std::string& path);
// Parses a debugger description (without its memory map). 1/0.
int debugger_load(const char* path, debug_setting_store& store);
// 1 when a known debug port answered; result holds its IDCODE and name.
int detect_debug_port(detect_result* result, const char* deviceName, const char* adapterName, uint32_t port,
                      uint32_t clock);
