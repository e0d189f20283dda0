#include "rdi_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/winsys.h"
#include "sim_client.h"

namespace fs = std::filesystem;

namespace rdihost {

namespace {

RdiHost* g_host = nullptr;

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void host_dbgprint(void* arg, const char* format, va_list ap) {
  auto* host = static_cast<RdiHost*>(arg);
  char text[2048];
  std::vsnprintf(text, sizeof text, format, ap);
  host->partial += text;
  size_t nl;
  while ((nl = host->partial.find('\n')) != std::string::npos) {
    host->lines.push_back(host->partial.substr(0, nl + 1));
    host->partial.erase(0, nl + 1);
  }
}

int host_yield(intptr_t arg) {
  auto* host = reinterpret_cast<RdiHost*>(arg);
  ++host->yield_calls;
  return host->on_yield ? host->on_yield(host->yield_calls) : 0;
}

void WINRDI_STDCALL host_progress(rdi_progress* p) {
  if (g_host != nullptr) g_host->progress.push_back(*p);
}

int host_message_box(void*, const char* text, const char* caption, unsigned icon) {
  if (g_host != nullptr) g_host->boxes.push_back({text ? text : "", caption ? caption : "", icon});
  return 1;
}

int host_dialog(void* dialog, const char* name) {
  if (g_host == nullptr || !g_host->on_dialog) return 0;  // cancelled
  return g_host->on_dialog(dialog, name);
}

template <typename F>
bool bind(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  EXPECT_NE(out, nullptr) << "missing export " << name;
  return out != nullptr;
}

}  // namespace

RdiHost* current() { return g_host; }

RdiHost::RdiHost() : dir_(simtest::test_dir()) {
  g_host = this;
  hostos.dbgprint = host_dbgprint;
  hostos.dbgarg = this;
  fs::remove_all(dir_ + "/install");
  fs::remove_all(dir_ + "/config");
  fs::create_directories(install());
  const std::string bin = TARVEX_BIN_DIR;
  fs::copy_file(bin + "/ZuRDI.so", install() + "/ZuRDI.so");
  for (const char* plugin : {"IZulinkEx.so", "ZulinkEx.so", "IMarlin.so"}) fs::create_symlink(bin + "/" + plugin, install() + "/" + plugin);
  write_global(false);
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  platform::winsys::set_message_box_handler(host_message_box);
  platform::winsys::set_modal_handler(host_dialog);
}

RdiHost::~RdiHost() {
  unload();
  platform::winsys::set_message_box_handler(nullptr);
  platform::winsys::set_modal_handler(nullptr);
  g_host = nullptr;
}

void RdiHost::write_global(bool broken) {
  const std::string db = dir_ + "/db";
  write_file(install() + "/global.xml",
             broken ? "<?xml version=\"1.0\"?>\n<GlobalConfig>\n  <TOOLKIT_DIR>"
                    : "<?xml version=\"1.0\"?>\n<GlobalConfig>\n  <TOOLKIT_DIR>" + db +
                          "</TOOLKIT_DIR>\n  <TOOLKIT_CONFIG_DIR>" + db + "</TOOLKIT_CONFIG_DIR>\n  <TOOLKIT_FLASH_DIR>" +
                          db + "</TOOLKIT_FLASH_DIR>\n</GlobalConfig>\n");
}

void RdiHost::break_global_xml() { write_global(true); }

void RdiHost::add_chip(const chip& c) {
  chips_.push_back(c);
  write_file(dir_ + "/db/devices/Test/" + c.name + ".xml",
             "<?xml version=\"1.0\"?>\n<Device>\n  <Name>" + c.name +
                 "</Name>\n  <Vendor>Test</Vendor>\n  <Family>Test</Family>\n  <DebugSetting>" + TARVEX_BIN_DIR +
                 "/debuggers/" + c.debugger +
                 ".xml</DebugSetting>\n"
                 "  <Flash><Block name=\"Flash\" addr=\"0x0\" size=\"0x10000\" read=\"true\" write=\"false\" "
                 "execute=\"true\"/></Flash>\n"
                 "  <Ram><Block name=\"SRAM\" addr=\"0x20000000\" size=\"" + std::to_string(c.ramSize) +
                 "\" read=\"true\" write=\"true\" execute=\"true\"/></Ram>\n</Device>\n");
}

void RdiHost::write_config(const std::string& text) { write_file(config_ini(), text); }

void RdiHost::install_stlink() {
  fs::copy_file(std::string(TARVEX_STLINK_DIR) + "/ISTlink.so", install() + "/ISTlink.so",
                fs::copy_options::overwrite_existing);
}

bool RdiHost::load() {
  lib_ = dlopen((install() + "/ZuRDI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib_ == nullptr) {
    ADD_FAILURE() << dlerror();
    return false;
  }
  bool ok = bind(lib_, "WinRDI_Config", Config) & bind(lib_, "WinRDI_Download", Download) &
            bind(lib_, "WinRDI_Get_DLL_Description", Get_DLL_Description) &
            bind(lib_, "WinRDI_GetRDIProcVec", GetRDIProcVec) & bind(lib_, "WinRDI_GetVersion", GetVersion) &
            bind(lib_, "WinRDI_Info", Info) & bind(lib_, "WinRDI_Initialise", Initialise) &
            bind(lib_, "WinRDI_Register_Yield_Callback", Register_Yield_Callback) &
            bind(lib_, "WinRDI_SetProgressFunc", SetProgressFunc) & bind(lib_, "WinRDI_SetVersion", SetVersion) &
            bind(lib_, "WinRDI_Valid_RDI_DLL", Valid_RDI_DLL) &
            bind(lib_, "WinRDI_ZeroProgressValues", ZeroProgressValues);
  if (ok) vec = GetRDIProcVec();
  return ok && vec != nullptr;
}

void RdiHost::unload() {
  if (lib_ == nullptr) return;
  if (agent != nullptr) close();
  dlclose(lib_);
  lib_ = nullptr;
  vec = nullptr;
}

int RdiHost::open(unsigned type) {
  const int r = vec->openagent(&agent, type, nullptr, &hostos, nullptr);
  if (r != 0) return r;
  return vec->open(agent, type, nullptr, &hostos, nullptr);
}

int RdiHost::close() {
  const int r = vec->closeagent(agent);
  agent = nullptr;
  return r;
}

int RdiHost::read(uint32_t addr, void* buffer, unsigned n) { return vec->read(agent, addr, buffer, &n, 0); }

int RdiHost::write(uint32_t addr, const void* data, unsigned n) { return vec->write(agent, data, addr, &n, 0); }

uint32_t RdiHost::read_word(uint32_t addr) {
  uint8_t b[4] = {};
  EXPECT_EQ(read(addr, b, 4), 0);
  return b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void RdiHost::write_word(uint32_t addr, uint32_t value) {
  const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  EXPECT_EQ(write(addr, b, 4), 0);
}

int RdiHost::cpu_read(unsigned mode, uint32_t mask, ARMword* values) { return vec->CPUread(agent, mode, mask, values); }

int RdiHost::cpu_write(unsigned mode, uint32_t mask, const ARMword* values) {
  return vec->CPUwrite(agent, mode, mask, values);
}

uint32_t RdiHost::reg(int bit, unsigned mode) {
  ARMword v = 0xDEADBEEF;
  EXPECT_EQ(cpu_read(mode, 1u << bit, &v), 0);
  return v;
}

int RdiHost::info(unsigned code, ARMword* p1, ARMword* p2) { return vec->info(agent, code, p1, p2); }

int RdiHost::execute(RDI_PointHandle* point) {
  RDI_ModuleHandle mh = agent;
  RDI_PointHandle p = 0;
  return vec->execute(agent, &mh, false, point != nullptr ? point : &p);
}

int RdiHost::step(unsigned ninstr, RDI_PointHandle* point) {
  RDI_ModuleHandle mh = agent;
  RDI_PointHandle p = 0;
  return vec->step(agent, &mh, false, ninstr, point != nullptr ? point : &p);
}

void RdiHost::register_yield() { Register_Yield_Callback(host_yield, reinterpret_cast<intptr_t>(this)); }

void RdiHost::register_progress(uint32_t arg) { SetProgressFunc(host_progress, arg); }

std::string RdiHost::all_lines() const {
  std::string all;
  for (const std::string& l : lines) all += l;
  return all + partial;
}

}  // namespace rdihost
