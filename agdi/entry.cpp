// The twelve entry points the host calls.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agdi/agdi_abi.h"
#include "agdi/agdi_state.h"
#include "agdi/download.h"
#include "agdi/host.h"
#include "agdi/optstr.h"
#include "agdi/project.h"
#include "agdi/regview.h"
#include "agdi/settings.h"
#include "agdi/setup_model.h"
#include "agdi/ui.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/errors.h"
#include "lowlevel/uplevel/uplevel.h"

#define AGDI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kMemAttCount = 10240;
uint32_t g_memAtt[kMemAttCount];
bool g_oversizeShown = false;

const char* error_text_or_empty() {
  const char* t = last_error_text();
  return t != nullptr ? t : "";
}

void show(ui_icon icon, const char* fmt, const char* arg = nullptr) {
  agdi_state_record& st = agdi_state();
  std::snprintf(st.msgBuf, sizeof st.msgBuf, fmt, arg != nullptr ? arg : "");
  ui().message(st.msgBuf, icon);
}

void show_text(ui_icon icon, const std::string& text) { show(icon, "%s", text.c_str()); }

// `text`, then the lines naming what a failed disconnect left in the target.
std::string with_left_behind(std::string text) {
  const char* left = last_error_leftBehind();
  if (*left != '\0') text += std::string(text.empty() || text.back() == '\n' ? "" : "\n") + left;
  return text;
}

void store_pc() {
  agdi_state_record& st = agdi_state();
  if (st.curPcPtr != nullptr && agdi_uplevel != nullptr) *st.curPcPtr = agdi_uplevel->readReg(15);
}

void read_project(const std::string& path, bool asUvproj, const std::string& target) {
  if (!project_exists(path)) return;
  if (asUvproj) project_readUvproj(path.c_str(), target.c_str(), &project_get());
  else project_readUv2(path.c_str(), target.c_str(), &project_get());
}

// The stored option string, parsed from a terminated copy.
void parse_options(const char* text, size_t size) {
  std::vector<char> copy(size + 1, '\0');
  if (text != nullptr && size != 0) std::memcpy(copy.data(), text, size);
  optstr_read(copy.data());
}

void unbind(int32_t runAfter) {
  if (agdi_uplevel == nullptr) return;
  agdi_uplevel->disconnect(runAfter);
  agdi_uplevel = nullptr;
  agdi_state().lowlevel = nullptr;
}

uint32_t init_features() {
  agdi_state_record& st = agdi_state();
  if (agdi_uplevel == nullptr) {
    if (last_error != 0) show(UI_ICON_WARNING, "Error:\nInfo:%s", error_text_or_empty());
    else show(UI_ICON_WARNING, "Error:Unknown error!");
    return 1;
  }
  if (agdi_uplevel->pollState() != UPLEVEL_HALTED) {
    if (last_error != 0) show(UI_ICON_WARNING, "Error:%s!", error_text_or_empty());
    else show(UI_ICON_WARNING, "Error:Unknown error!");
    agdi_uplevel->disconnect(1);
    return 1;
  }
  host_initRegView(regview_descriptor());
  store_pc();
  st.features = 0x341;
  return 0;
}

uint32_t get_feature(uint32_t n) {
  const uint32_t f = agdi_state().features;
  if (n >= 1 && n <= 7) return (f >> (n - 1)) & 1;
  if (n == 14) return (f >> 9) & 1;
  return 0;
}

uint32_t flash_erase() {
  if (!download_run(DL_ERASE)) {
    if (agdi_uplevel != nullptr) agdi_uplevel->disconnect(0);
    show_text(UI_ICON_WARNING, with_left_behind("Error:Flash Erase error found! \r\n" + download_unusableText()));
    return 1;
  }
  if (agdi_state().eraseMode != 0) host_print("Erasing Done.");
  return 0;
}

uint32_t flash_load() {
  if (!download_run(DL_PROGRAM)) {
    if (agdi_uplevel != nullptr) agdi_uplevel->disconnect(0);
    show_text(UI_ICON_WARNING, with_left_behind("Error:Flash download error found! \r\n" + download_unusableText()));
    return 1;
  }
  host_print((std::string("Programming Done:") + download_speedText()).c_str());
  if (agdi_state().verifyAfter) {
    if (download_run(DL_VERIFY)) {
      host_print("Verify Done.");
    } else {
      host_print("Verify Failed.");
      // A verify that the adapter's failure ended found no difference: the
      // line names the failure.
      if (last_error != 0 && last_error != ERR_VERIFY)
        host_print((std::string("Error info: ") + error_text_or_empty()).c_str());
    }
  }
  return 0;
}

uint32_t init_item(uint32_t item, void* arg) {
  agdi_state_record& st = agdi_state();
  switch (item) {
    case AG_INITHOSTPTR: st.hostArg = arg; return 0;
    case AG_INITCURPC: st.curPcPtr = static_cast<uint32_t*>(arg); return 0;
    case AG_INITCALLBACK:
      st.hostCallback = reinterpret_cast<agdi_callback>(arg);
      st.hostState = st.hostCallback != nullptr
                         ? static_cast<agdi_host_state*>(st.hostCallback(AG_CB_GETHOSTSTATE, nullptr))
                         : nullptr;
      return 0;
    case AG_INITFLASHERASE: return flash_erase();
    case AG_INITFLASHLOAD: return flash_load();
    default: return 0;
  }
}

uint32_t exec_item(uint32_t item) {
  agdi_state_record& st = agdi_state();
  switch (item) {
    case AG_UNINIT:
      if (agdi_uplevel == nullptr) return 1;
      unbind(static_cast<int32_t>(st.runAfter));
      // A session end that left breakpoints or a page it was rewriting in the
      // target failed, and says what is left.
      if (*last_error_leftBehind() != '\0') {
        show_text(UI_ICON_ERROR, with_left_behind(std::string("Error:") + error_text_or_empty() + "!"));
        return 1;
      }
      return 0;
    case AG_RESET: {
      // A connection that a failed download closed, or an adapter that stopped
      // answering, did not reset: the host's PC word keeps what it had.
      if (agdi_uplevel == nullptr || agdi_uplevel->pollState() == UPLEVEL_DISCONNECTED) return 1;
      const transfer_watch watch;
      agdi_uplevel->resetHalt();
      agdi_uplevel->insertAllWatchpoints();
      const uint32_t pc = agdi_uplevel->readReg(15);
      if (watch.failed()) return 1;
      if (st.curPcPtr != nullptr) *st.curPcPtr = pc;
      return 0;
    }
    case AG_SETHOSTFLAG:
      if (st.hostState != nullptr) st.hostState->hostFlags |= 0x40;
      return 0;
    default: return 0;
  }
}

// The host's watchpoint for an access breakpoint; false for an unknown access kind.
bool make_watchpoint(const agdi_bp* bp, watchpoint* w) {
  if (bp->access == 0 || bp->access > 3) return false;
  *w = {bp->addr, bp->count * bp->elemSize, static_cast<int32_t>(0xFFFFFFFF), static_cast<int32_t>(bp->access - 1)};
  return true;
}

}  // namespace

AGDI_EXPORT uint32_t DllUv3Cap(uint32_t code, void* info) {
  code &= 0xFFFF;
  agdi_state_record& st = agdi_state();
  if (code == 2) return 7;
  if (code == 100) return 1;
  if ((code != 1 && code != 110) || info == nullptr) return 0;
  auto* in = static_cast<agdi_uv3cap_info*>(info);
  settings_setModuleFolder(in->modulePath);
  if (!config_loadDriver()) error_raise(ERR_GLOBAL_CONFIG);
  std::string projectName, targetName;
  if (project_depNames(in->projectPath, projectName, targetName)) {
    const std::string base = project_folderOf(in->projectPath) + projectName;
    if (project_exists(base + ".uvproj")) read_project(base + ".uvproj", true, targetName);
    else read_project(base + ".Uv2", false, targetName);
  }
  project_setKeilRoot(in->modulePath);
  // A live connection uses the device record: it is not reloaded under it.
  if (agdi_uplevel == nullptr) settings_setDevice(&st.settings, project_get().deviceName);
  parse_options(in->optionBuf, in->optionBuf != nullptr ? in->optionSize : 0);
  setup_model model;
  ui().setup(model, code == 110 ? 1 : 0);
  optstr_write(in->optionBuf, in->optionSize);
  return 1;
}

AGDI_EXPORT uint32_t EnumUvARM7(void* info, uint32_t code) {
  if ((code & 0xFFFF) != 2 || info == nullptr) return 0;
  agdi_state_record& st = agdi_state();
  auto* in = static_cast<agdi_enum_info*>(info);
  // A connection still open is ended before the next one starts; earlier
  // settings warnings do not belong to this session.
  unbind(0);
  error_clear();

  char modulePath[AGDI_PATH_TEXT + 1] = {};
  std::memcpy(modulePath, in->modulePath, AGDI_PATH_TEXT);
  settings_setModuleFolder(modulePath);
  if (!config_loadDriver()) error_raise(ERR_GLOBAL_CONFIG);
  project_setKeilRoot(modulePath);

  char targetPath[AGDI_PATH_TEXT + 1] = {};
  std::memcpy(targetPath, in->targetPath, AGDI_PATH_TEXT);
  std::string target;
  project_targetFromPath(targetPath, target);
  if (in->projectPath != nullptr) {
    std::string path = in->projectPath;
    const size_t dot = path.find_last_of('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    if (hasExt && strcasecmp(path.c_str() + dot, ".uvproj") == 0) {
      if (project_exists(path)) read_project(path, true, target);
      else read_project(path.substr(0, dot) + ".Uv2", false, target);
    } else {
      read_project(path, false, target);
    }
  }

  if (!settings_setDevice(&st.settings, project_get().deviceName)) {
    std::string text = "Set Device Failed !\n";
    if (last_error != 0) text += std::string("Error info: ") + error_text_or_empty();
    show_text(UI_ICON_ERROR, text);
    return 1;
  }
  parse_options(in->optionText, AGDI_OPTION_TEXT);
  if (st.settings.device == nullptr || st.settings.device->debugSetting == nullptr) {
    char text[256];
    std::snprintf(text, sizeof text, "Unknown device: %s\n", project_get().deviceName);
    std::string all = text;
    if (last_error != 0) all += std::string("info: ") + error_text_or_empty();
    show_text(UI_ICON_ERROR, all);
    return 1;
  }
  st.coreTable = core_select(st.settings.device->debugSetting->arch);
  // A name the debug-access registry serves without a row of the adapter
  // table (the partner's adapter) is no invalid name: its warning must not
  // stand for what the open finds.
  if (last_error == ERR_INVALID_ADAPTER_NAME &&
      uplevel_find(st.settings.adapter.adapterName, st.settings.device->debugSetting->arch) != nullptr)
    error_clear();
  const uplevel* up = settings_open(&st.settings);
  if (up == nullptr || !up->connect()) {
    if (last_error != 0) show(UI_ICON_ERROR, "Adapter open failed!\nError info: %s", error_text_or_empty());
    return 1;
  }
  agdi_uplevel = up;
  st.lowlevel = up->getLowlevel();
  // Warnings of the settings (an adapter name served only by the registry, a
  // clock of 0) did not stop the connection; they must not end the session.
  error_clear();
  return 7;
}

AGDI_EXPORT uint32_t AG_Init(uint16_t code, void* arg) {
  agdi_state();
  const uint32_t item = code & 0xFF;
  switch (code & 0xFF00) {
    case AG_INITFEATURES: return init_features();
    case AG_GETFEATURE: return get_feature(item);
    case AG_INITITEM: return init_item(item, arg);
    case AG_EXECITEM: return exec_item(item);
    default: return 0;
  }
}

AGDI_EXPORT uint32_t AG_GoStep(uint16_t code, uint32_t count, agdi_addr* addr) {
  agdi_state_record& st = agdi_state();
  const uplevel* up = agdi_uplevel;
  if (up != nullptr) {
    switch (code) {
      case 1: up->halt(); break;
      case 2:
        for (uint32_t i = 0; i < count; ++i) up->step();
        if (last_error != 0) {
          host_exit();
          return 1;
        }
        store_pc();
        break;
      case 3:
        if (addr == nullptr) break;
        if (up->runToAddress(addr->addr) == 0) {
          ui().message("This target device does not support all the defined breakpoints!\n"
                       "Please reduce the number of breakpoints and start again.",
                       UI_ICON_ERROR);
          if (st.hostState != nullptr) st.hostState->status |= 8;
        } else {
          store_pc();
        }
        break;
      case 4:
        up->runUntilHalted();
        store_pc();
        break;
      default: break;
    }
  }
  return host_tail();
}

AGDI_EXPORT uint32_t AG_BpInfo(uint16_t code, agdi_addr* addr) {
  agdi_state_record& st = agdi_state();
  const uplevel* up = agdi_uplevel;
  const uint32_t a = addr != nullptr ? addr->addr : 0;
  switch (code) {
    case 1:
    case 7: {
      if (up == nullptr || addr == nullptr) return 0;
      const int q = up->queryBreakpoint(a);
      return q == BP_LIFTED ? 0x800 : q == BP_INSERTED ? 0x400 : 0;
    }
    case 5:
      if (up != nullptr) up->liftAllBreakpoints();
      if (st.hostState != nullptr && st.hostState->bpFirst != nullptr) {
        for (agdi_bp* n = st.hostState->bpFirst; n != nullptr; n = n->next) {
          n->flags &= ~0x10u;
          if (n == st.hostState->bpLast) break;
        }
        host_forceUpdate();
      }
      return 0;
    case 6:
      if (up != nullptr) up->clearAllBreakpoints();
      if (st.hostState != nullptr) {
        st.hostState->bpFirst = nullptr;
        st.hostState->bpLast = nullptr;
        if ((st.hostState->updateFlags & 8) == 0) host_forceUpdate();
      } else {
        host_forceUpdate();
      }
      return 0;
    case 8:
      if (up != nullptr && addr != nullptr) up->insertBreakpoint(a);
      return 0x200;
    case 9:
      if (up != nullptr && addr != nullptr) up->liftBreakpoint(a);
      return 0x800;
    case 10:
      if (up != nullptr && addr != nullptr) up->clearBreakpoint(a);
      return 0;
    case 11:
      if (up == nullptr || addr == nullptr) return 0;
      up->setBreakpoint(a);
      return 0x400;
    default: return 0;
  }
}

AGDI_EXPORT agdi_bp* AG_BreakFunc(uint16_t code, uint16_t, agdi_addr*, agdi_bp* bp) {
  agdi_state();
  const uplevel* up = agdi_uplevel;
  if (bp == nullptr || up == nullptr) return nullptr;
  const uint32_t kind = bp->flags & 0xF;
  const bool enabled = (bp->flags & 0x10) != 0;
  watchpoint w{};
  const bool access = kind == 2;
  if (access && !make_watchpoint(bp, &w)) return nullptr;
  if (!access && kind != 0) return code == 5 ? bp : nullptr;
  switch (code) {
    case 2:
      if (access) up->clearWatchpoint(&w);
      else up->clearBreakpoint(bp->addr);
      return nullptr;
    case 4:
      if (access) {
        if (enabled) up->setWatchpoint(&w);
        else up->clearWatchpoint(&w);
      } else {
        if (enabled) up->setBreakpoint(bp->addr);
        else up->clearBreakpoint(bp->addr);
      }
      return nullptr;
    case 5: return bp;
    case 7:
      if (!access || !enabled) return nullptr;
      return up->setWatchpoint(&w) ? bp : nullptr;
    default: return nullptr;
  }
}

namespace {

// A read hands the host its bytes only when all of its transfers went
// through; a failed one leaves the host's buffer as it was (the pending error
// tells the host).
void read_memory(const uplevel* up, uint32_t addr, uint8_t* buf, uint32_t len) {
  std::vector<uint8_t> bytes(len);
  const transfer_watch watch;
  up->readMem(addr, bytes.data(), len);
  if (!watch.failed() && len != 0) std::memcpy(buf, bytes.data(), len);
}

}  // namespace

AGDI_EXPORT uint32_t AG_MemAcc(uint16_t code, uint8_t* buf, agdi_addr* addr, uint32_t len) {
  agdi_state_record& st = agdi_state();
  const uplevel* up = agdi_uplevel;
  if (addr == nullptr) return host_tail();
  const uint32_t a = addr->addr;
  switch (code) {
    case 1:
      if (up != nullptr && buf != nullptr) read_memory(up, a, buf, len);
      addr->second = 0;
      break;
    case 2:
      if (up != nullptr && buf != nullptr) up->writeMem(a, buf, len);
      break;
    case 3: {
      const device_info* dev = st.settings.device;
      if (dev != nullptr && dev->ramCount > 0 && dev->ramBlocks != nullptr) {
        const uint64_t base = dev->ramBlocks[0].addr;
        const uint64_t end = base + dev->ramBlocks[0].size;
        if (a >= base && uint64_t(a) + len > end) {
          if (!g_oversizeShown) {
            g_oversizeShown = true;
            ui().message("target image file size is too large", UI_ICON_ERROR);
            host_exit();
          }
          return 5;
        }
      }
      if (up != nullptr && buf != nullptr) up->writeMem(a, buf, len);
      break;
    }
    case 4:
      if (up != nullptr && buf != nullptr) read_memory(up, a, buf, len);
      break;
    default: break;
  }
  return host_tail();
}

AGDI_EXPORT uint32_t AG_MemAtt(uint16_t code, uint32_t, void* out) {
  if (code == 1) {
    for (uint32_t& v : g_memAtt) v = 0x80000007;
  } else if (code == 2 && out != nullptr) {
    *static_cast<uint32_t**>(out) = g_memAtt;
  }
  return 0;
}

AGDI_EXPORT uint32_t AG_RegAcc(uint16_t code, uint32_t regCode, void* value) {
  const core_table* t = agdi_state().coreTable;
  if (code != 1 && code != 2) return 3;
  if (t == nullptr || value == nullptr) return 0;
  if (code == 1) t->read(regCode, static_cast<uint32_t*>(value));
  else t->write(regCode, value);
  return 0;
}

AGDI_EXPORT uint32_t AG_AllReg(uint16_t code, void* block) {
  agdi_state();
  if (code != 1 && code != 2) return 3;
  if (code == 1 && agdi_uplevel != nullptr && block != nullptr) agdi_uplevel->readRegBlock(static_cast<uint32_t*>(block));
  return host_tail();
}

AGDI_EXPORT uint32_t AG_HistFunc(uint32_t, int32_t, int32_t, uint32_t) { return 0; }

// The serial window has nothing either: the same body.
AGDI_EXPORT uint32_t AG_Serial(uint32_t, int32_t, int32_t, uint32_t) __attribute__((alias("AG_HistFunc")));
