// A simulated uVision host: loads tarvex-agdi.so with dlopen and plays the
// host's part (its callback, state block, current-PC word, image chunks and
// the information records of DllUv3Cap and EnumUvARM7).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "agdi/agdi_abi.h"

namespace agdi_host {

struct Driver {
  void* handle = nullptr;
  decltype(&::DllUv3Cap) DllUv3Cap = nullptr;
  decltype(&::EnumUvARM7) EnumUvARM7 = nullptr;
  decltype(&::AG_Init) AG_Init = nullptr;
  decltype(&::AG_GoStep) AG_GoStep = nullptr;
  decltype(&::AG_BpInfo) AG_BpInfo = nullptr;
  decltype(&::AG_BreakFunc) AG_BreakFunc = nullptr;
  decltype(&::AG_MemAcc) AG_MemAcc = nullptr;
  decltype(&::AG_MemAtt) AG_MemAtt = nullptr;
  decltype(&::AG_RegAcc) AG_RegAcc = nullptr;
  decltype(&::AG_AllReg) AG_AllReg = nullptr;
  decltype(&::AG_HistFunc) AG_HistFunc = nullptr;
  decltype(&::AG_Serial) AG_Serial = nullptr;

  // dlopen (RTLD_NOW | RTLD_LOCAL) and bind all twelve; "" on success, else why not.
  std::string load(const std::string& path);
  ~Driver();
};

struct Segment {
  uint32_t addr;
  std::vector<uint8_t> data;
};

class Host {
 public:
  Host();
  ~Host();

  Driver drv;
  agdi_host_state state{};
  uint32_t curPc = 0xDEADBEEF;

  // What the driver did through the callback.
  std::vector<std::string> commands;  // AG_CB_EXECCMD texts
  std::vector<std::string> printed;   // the state block's print function
  int forceUpdates = 0;
  int hostStateAsked = 0;
  agdi_regview* regview = nullptr;
  int chunkCalls = 0;
  bool chunkFromOtherThread = false;

  // The download image, served in chunks of at most chunkSize bytes.
  std::vector<Segment> image;
  uint32_t chunkSize = 4096;

  // AG_INITHOSTPTR, AG_INITCURPC, AG_INITCALLBACK (withCallback false: no callback).
  void initItems(bool withCallback = true);

  // The start of debugging in the IDE's order: EnumUvARM7 (code 2); only when
  // it answers 7, the AG_INITITEM pointers and then AG_INITFEATURES.
  struct StartAnswers {
    uint32_t enumerate = 0;
    uint32_t features = 1;  // stays 1 when EnumUvARM7 did not connect
  };
  StartAnswers startDebugging(agdi_enum_info& info, bool withCallback = true);

  // Installation layout: <root>/ARM/BIN with the driver's plug-ins beside the
  // module path, Tarvex/ZuConfig.xml naming `configDir`, <root>/ARM/Flash.
  static void makeInstall(const std::string& root, const std::string& binDir, const std::string& configDir);
  static std::string modulePath(const std::string& root);

  // Records for the two set-up entry points.
  static agdi_enum_info enumInfo(const std::string& root, const std::string& targetPath, const std::string& options);

 private:
  static void* callback(uint32_t code, void* arg);
  static void print(const char* text);
  agdi_chunk* nextChunk(agdi_chunk* prev);

  std::mutex m_;
  agdi_chunk chunk_{};
  size_t seg_ = 0, off_ = 0;
  unsigned long ownerThread_;
};

}  // namespace agdi_host
