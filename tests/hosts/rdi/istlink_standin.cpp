// Stand-in for the outside ST-Link library: getDebugInterface hands out a
// debug-access table that forwards to this library's own generic table over
// the ZulinkEx adapter (so the simulator stands in for the ST-Link target),
// and journals the calls the bridge relies on. Test-only controls refuse init
// or connect, or make getDebugInterface give null.
#include <cstdio>
#include <cstring>
#include <string>

#include "lowlevel/uplevel/uplevel_cmx.h"
#include "platform/paths.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string journal;
int refuse_init = 0, refuse_connect = 0, null_table = 0;
adapter_setting own_setting{};

void note(const std::string& line) { journal += line + "\n"; }

int s_init(device_info* device, adapter_setting* setting) {
  note(std::string("init ") + (setting != nullptr ? setting->adapterName : "?"));
  if (refuse_init || setting == nullptr) return 0;
  own_setting = *setting;
  std::snprintf(own_setting.adapterName, sizeof own_setting.adapterName, "ZulinkEx");
  return uplevel_cmx.init(device, &own_setting);
}

int s_connect() {
  note("connect");
  return refuse_connect ? 0 : uplevel_cmx.connect();
}

void s_halt() {
  note("halt");
  uplevel_cmx.halt();
}

void s_resetHalt() {
  note("resetHalt");
  uplevel_cmx.resetHalt();
}

void s_writeMemRaw(uint32_t addr, const uint8_t* data, uint32_t len) {
  if (len == 4 && addr >= 0xE0000000) {
    char line[64];
    std::snprintf(line, sizeof line, "write 0x%08X 0x%08X", addr,
                  data[0] | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
    note(line);
  }
  uplevel_cmx.writeMemRaw(addr, data, len);
}

void s_disconnect(int32_t runAfter) {
  note("disconnect " + std::to_string(runAfter));
  uplevel_cmx.disconnect(runAfter);
}

uplevel make_table() {
  uplevel t = uplevel_cmx;
  t.init = s_init;
  t.connect = s_connect;
  t.halt = s_halt;
  t.resetHalt = s_resetHalt;
  t.writeMemRaw = s_writeMemRaw;
  t.disconnect = s_disconnect;
  return t;
}

const uplevel table = make_table();

__attribute__((constructor)) void standin_attach() {
  platform::init_install_dir_from_module(reinterpret_cast<const void*>(&standin_attach));
}

}  // namespace

STANDIN_EXPORT const uplevel* getDebugInterface() {
  note("getDebugInterface");
  return null_table ? nullptr : &table;
}

// Test controls: "refuse-init", "refuse-connect", "null-table".
STANDIN_EXPORT void istlink_control(const char* key, int value) {
  if (std::strcmp(key, "refuse-init") == 0) refuse_init = value;
  if (std::strcmp(key, "refuse-connect") == 0) refuse_connect = value;
  if (std::strcmp(key, "null-table") == 0) null_table = value;
}

STANDIN_EXPORT const char* istlink_journal() { return journal.c_str(); }
