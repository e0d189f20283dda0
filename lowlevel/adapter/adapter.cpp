#include "lowlevel/adapter/adapter.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "lowlevel/errors.h"
#include "lowlevel/adapter/variant.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// The rows, each once; the programs' tables below pick and order them. The IDE
// drivers' tables lack the partner adapter's row; the Keil driver names
// Amontec's adapter "JTAGkey".
constexpr adapter_info zulink{"Tarvex", "Zulink", "IFtdiLink.dll", 0, 1, 300000, nullptr};
constexpr adapter_info zulinkEx{"Tarvex", "ZulinkEx", "IZulinkEx.dll", 1, 1, 1000000, nullptr};
constexpr adapter_info marLin{"Tessaro", "Mar-Lin", "IMarlin.dll", 1, 0, 1000000, nullptr};
constexpr adapter_info olimex{"Olimex", "Olimex-OpenOCD", "IFtdiLink.dll", 0, 1, 300000, nullptr};
constexpr adapter_info icdi{"TI", "Stellaris-ICDI", "IFtdiLink.dll", 0, 1, 300000, nullptr};
constexpr adapter_info ktLink{"KrisTech", "KT-Link", "IFtdiLink.dll", 0, 1, 300000, nullptr};
constexpr adapter_info ngx{"NGX", "NGX-USB-JTAG", "IFtdiLink.dll", 0, 1, 300000, nullptr};
constexpr adapter_info picoJtag{"Micromint", "picoJTAG", "IFtdiLink.dll", 0, 1, 300000, nullptr};
constexpr adapter_info amontec{"Amontec", "Amontec-JTAGkey", "IFtdiLink.dll", 0, 1, 300000, nullptr};
constexpr adapter_info jtagKey{"Amontec", "JTAGkey", "IFtdiLink.dll", 0, 1, 300000, nullptr};
constexpr adapter_info endRow{nullptr, nullptr, nullptr, 0, 0, 0, nullptr};

}  // namespace

const adapter_info adapter_table_zuflash[] = {zulink, zulinkEx, marLin, olimex, icdi, ktLink, ngx, picoJtag, amontec,
                                              endRow};
const adapter_info adapter_table_keil[] = {zulink, zulinkEx, olimex, icdi, ktLink, ngx, picoJtag, jtagKey, endRow};
const adapter_info adapter_table_rdi[] = {zulink, zulinkEx, olimex, icdi, ktLink, ngx, picoJtag, amontec, endRow};

adapter_plugin_state adapter_plugin{};

namespace {

void clear_entry_points() {
  adapter_plugin.connect = nullptr;
  adapter_plugin.disconnect = nullptr;
  adapter_plugin.read = nullptr;
  adapter_plugin.write = nullptr;
  adapter_plugin.setDbgClock = nullptr;
  adapter_plugin.select = nullptr;
}

bool g_access_denied = false;

template <typename Fn>
Fn bind(platform::LibHandle module, const char* name) {
  return reinterpret_cast<Fn>(platform::dl_symbol(module, name));
}

}  // namespace

const adapter_info* adapter_table() { return variant_current().adapterTable; }

const adapter_info* adapter_getInfo(const char* name) {
  if (name == nullptr) return nullptr;
  for (const adapter_info* row = adapter_table(); row->name != nullptr; ++row) {
    if (std::strcmp(row->name, name) == 0) return row;
  }
  return nullptr;
}

int adapter_loadDll(const char* name) {
  if (name == nullptr) return 0;
  // The plug-ins find their own dependencies beside themselves (RUNPATH $ORIGIN),
  // so there is no library folder to set here.
  const adapter_info* row = adapter_getInfo(name);
  if (row == nullptr || row->dll == nullptr) return error_raise(ERR_INVALID_ADAPTER_NAME);

  // A plug-in still bound is released first: its handle belongs to it, and
  // binding over it would leak the library and the open adapter.
  adapter_unloadDll();

  const std::string path = std::string(install_dir) + platform::map_library_name(row->dll);
  errno = 0;
  platform::LibHandle module = platform::dl_open(path);
  if (module == nullptr) {
    const int err = errno;
    if (variant_current().logLines != 0 && platform::log_enabled()) {
      platform::log_printf(platform::LOG_ERROR, "adapter load dll failed: %s errcode:%d (%s)", path.c_str(), err,
                           platform::dl_error().c_str());
    }
    clear_entry_points();
    return error_raise(ERR_LOAD_DLL);
  }
  adapter_plugin.module = module;
  adapter_plugin.connect = bind<adapter_connect_fn>(module, ADAPTER_EXPORT_CONNECT);
  adapter_plugin.disconnect = bind<adapter_disconnect_fn>(module, ADAPTER_EXPORT_DISCONNECT);
  adapter_plugin.read = bind<adapter_read_fn>(module, ADAPTER_EXPORT_READ);
  adapter_plugin.write = bind<adapter_write_fn>(module, ADAPTER_EXPORT_WRITE);
  adapter_plugin.setDbgClock = bind<adapter_setDbgClock_fn>(module, ADAPTER_EXPORT_SET_DBG_CLOCK);
  adapter_plugin.select = bind<adapter_select_fn>(module, ADAPTER_EXPORT_SELECT);
  return 1;
}

int adapter_connect_first(const char* row) {
  if (adapter_plugin.connect == nullptr) return 0;
  if (row != nullptr && adapter_plugin.select != nullptr) adapter_plugin.select(row);
  errno = 0;
  const int connected = adapter_plugin.connect(0, &adapter_plugin.handle);
  g_access_denied = connected == 0 && errno == EACCES;
  return connected;
}

bool adapter_access_denied() { return g_access_denied; }
void adapter_note_access_denied(bool denied) { g_access_denied = denied; }

void adapter_close() {
  if (adapter_plugin.handle != nullptr && adapter_plugin.disconnect != nullptr) {
    adapter_plugin.disconnect(adapter_plugin.handle);
    adapter_plugin.handle = nullptr;
  }
}

int adapter_unloadDll() {
  // The handle was opened by this plug-in: close it while its code is still
  // loaded, so that no adapter stays open and no later plug-in gets it.
  adapter_close();
  adapter_plugin.handle = nullptr;
  int freed = 0;
  if (adapter_plugin.module != nullptr) {
    platform::dl_close(adapter_plugin.module);
    adapter_plugin.module = nullptr;
    freed = 1;
  }
  clear_entry_points();
  return freed;
}

void adapter_reset() {
  adapter_unloadDll();
  adapter_plugin = adapter_plugin_state{};
  g_access_denied = false;
}
