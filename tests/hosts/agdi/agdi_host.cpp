#include "agdi_host.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace agdi_host {

namespace {

Host* g_host = nullptr;

template <typename F>
bool bind(void* h, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(h, name));
  return out != nullptr;
}

}  // namespace

std::string Driver::load(const std::string& path) {
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return dlerror();
  bool ok = bind(handle, "DllUv3Cap", DllUv3Cap) & bind(handle, "EnumUvARM7", EnumUvARM7) &
            bind(handle, "AG_Init", AG_Init) & bind(handle, "AG_GoStep", AG_GoStep) &
            bind(handle, "AG_BpInfo", AG_BpInfo) & bind(handle, "AG_BreakFunc", AG_BreakFunc) &
            bind(handle, "AG_MemAcc", AG_MemAcc) & bind(handle, "AG_MemAtt", AG_MemAtt) &
            bind(handle, "AG_RegAcc", AG_RegAcc) & bind(handle, "AG_AllReg", AG_AllReg) &
            bind(handle, "AG_HistFunc", AG_HistFunc) & bind(handle, "AG_Serial", AG_Serial);
  return ok ? "" : "an entry point is missing";
}

Driver::~Driver() {
  // The driver's Qt and adapter libraries may hold threads; it stays loaded to the end.
}

Host::Host() : ownerThread_(pthread_self()) {
  g_host = this;
  state.print = &Host::print;
}

Host::~Host() { g_host = nullptr; }

void Host::print(const char* text) {
  if (g_host == nullptr) return;
  std::lock_guard<std::mutex> lock(g_host->m_);
  g_host->printed.push_back(text);
}

void* Host::callback(uint32_t code, void* arg) {
  Host* h = g_host;
  if (h == nullptr) return nullptr;
  switch (code) {
    case AG_CB_INITREGVIEW: h->regview = static_cast<agdi_regview*>(arg); return nullptr;
    case AG_CB_EXECCMD: {
      std::lock_guard<std::mutex> lock(h->m_);
      h->commands.push_back(static_cast<const char*>(arg));
      return nullptr;
    }
    case AG_CB_FORCEUPDATE: ++h->forceUpdates; return nullptr;
    case AG_CB_GETFLASHCHUNK: return h->nextChunk(static_cast<agdi_chunk*>(arg));
    case AG_CB_GETHOSTSTATE: ++h->hostStateAsked; return &h->state;
    default: return nullptr;
  }
}

agdi_chunk* Host::nextChunk(agdi_chunk* prev) {
  std::lock_guard<std::mutex> lock(m_);
  ++chunkCalls;
  if (pthread_self() != ownerThread_) chunkFromOtherThread = true;
  if (prev == nullptr) seg_ = off_ = 0;
  uint32_t total = 0;
  for (const Segment& s : image) total += static_cast<uint32_t>(s.data.size());
  chunk_ = {0, 0, nullptr, total};
  while (seg_ < image.size() && off_ >= image[seg_].data.size()) {
    ++seg_;
    off_ = 0;
  }
  if (seg_ < image.size()) {
    const Segment& s = image[seg_];
    const size_t n = std::min<size_t>(chunkSize, s.data.size() - off_);
    chunk_ = {s.addr + static_cast<uint32_t>(off_), static_cast<uint32_t>(n), s.data.data() + off_, total};
    off_ += n;
  }
  return &chunk_;
}

void Host::initItems(bool withCallback) {
  drv.AG_Init(AG_INITITEM | AG_INITHOSTPTR, this);
  drv.AG_Init(AG_INITITEM | AG_INITCURPC, &curPc);
  drv.AG_Init(AG_INITITEM | AG_INITCALLBACK, withCallback ? reinterpret_cast<void*>(&Host::callback) : nullptr);
}

Host::StartAnswers Host::startDebugging(agdi_enum_info& info, bool withCallback) {
  StartAnswers a;
  a.enumerate = drv.EnumUvARM7(&info, 2);
  if (a.enumerate != 7) return a;
  initItems(withCallback);
  a.features = drv.AG_Init(AG_INITFEATURES, nullptr);
  return a;
}

std::string Host::modulePath(const std::string& root) { return root + "/ARM/BIN/tarvex-agdi.so"; }

void Host::makeInstall(const std::string& root, const std::string& binDir, const std::string& configDir) {
  namespace fs = std::filesystem;
  const fs::path bin = fs::path(root) / "ARM" / "BIN";
  fs::create_directories(bin / "Tarvex");
  fs::create_directories(fs::path(root) / "ARM" / "Flash");
  for (const char* so : {"IZulinkEx.so", "ZulinkEx.so", "IRivet.so", "Rivet.so", "IMarlin.so"}) {
    std::error_code ec;
    if (fs::exists(fs::path(binDir) / so)) fs::create_symlink(fs::path(binDir) / so, bin / so, ec);
  }
  std::ofstream(bin / "Tarvex" / "ZuConfig.xml")
      << "<?xml version=\"1.0\"?>\n<GlobalConfig>\n  <TOOLKIT_DIR>" << configDir
      << "</TOOLKIT_DIR>\n  <TOOLKIT_CONFIG_DIR>" << configDir << "</TOOLKIT_CONFIG_DIR>\n  <TOOLKIT_FLASH_DIR>"
      << configDir << "</TOOLKIT_FLASH_DIR>\n</GlobalConfig>\n";
}

agdi_enum_info Host::enumInfo(const std::string& root, const std::string& targetPath, const std::string& options) {
  agdi_enum_info info{};
  std::snprintf(info.modulePath, sizeof info.modulePath, "%s", modulePath(root).c_str());
  std::snprintf(info.targetPath, sizeof info.targetPath, "%s", targetPath.c_str());
  std::snprintf(info.optionText, sizeof info.optionText, "%s", options.c_str());
  return info;
}

}  // namespace agdi_host
