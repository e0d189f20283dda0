// The host-visible records of the RDI 1.5x debug interface and its Windows
// wrapper, as this driver uses them: the procedure vector, the host interface
// handed to RDI_OpenAgent, name lists, progress totals and the module
// description. Pointer-carrying fields have the native pointer width.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lowlevel/uplevel/uplevel.h"

// Entry points with arguments use the callee-cleans convention on 32-bit
// Windows; on other platforms both conventions are the default one.
#if defined(_WIN32) && !defined(_WIN64)
#define WINRDI_STDCALL __stdcall
#else
#define WINRDI_STDCALL
#endif

using ARMword = uint32_t;
using RDI_AgentHandle = const uplevel*;   // the chosen debug-access table
using RDI_ModuleHandle = const uplevel*;  // the same table: one module
using RDI_PointHandle = uint32_t;
using RDI_ThreadHandle = uint32_t;
using RDI_ConfigPointer = const void*;
using RDI_DbgState = void;

// Error numbers answered by this driver.
enum rdi_error : int {
  RDIError_NoError = 0,
  RDIError_Error = 9,
  RDIError_NotInitialised = 128,
  RDIError_InfoCode0x400 = 135,
  RDIError_UnimplementedType = 139,
  RDIError_NoMorePoints = 142,
  RDIError_BreakpointReached = 143,
  RDIError_NoSuchPoint = 145,
  RDIError_CantSetPoint = 148,
  RDIError_CloseWithoutAgent = 162,
  RDIError_InfoCode22 = 240,
  RDIError_SoftInitialiseError = 242,
  RDIError_UnimplementedMessage = 254,
  RDIError_UndefinedMessage = 255,
};

// WinRDI_Info answers.
enum : int { RDIError_IncompatibleRDILevels = 149 };

// The host's debug-print function and its argument; the other members are
// the host's and not used by this driver.
using rdi_dbgprint_fn = void (*)(void* arg, const char* format, va_list ap);
struct RDI_HostosInterface {
  rdi_dbgprint_fn dbgprint;
  void (*dbgpause)(void* arg);
  void* dbgarg;
  void (*writec)(void* arg, int c);
  int (*readc)(void* arg);
  int (*write)(void* arg, const char* buffer, int len);
  char* (*gets)(void* arg, char* buffer, int len);
  void* hostosarg;
  void (*reset)(void* arg);
  void* resetarg;
};

// A constant list of names: count, then the names.
struct RDI_NameList {
  int32_t itemmax;
  const char* const* names;
};

// Totals handed to the host's progress function: three 32-bit words.
struct rdi_progress {
  uint32_t arg;
  uint32_t bytesRead;
  uint32_t bytesWritten;
};
static_assert(sizeof(rdi_progress) == 12);

using rdi_yield_fn = int (*)(intptr_t arg);
using rdi_progress_fn = void (WINRDI_STDCALL*)(rdi_progress* progress);

// Procedure types, in slot order.
using RDI_OpenAgentProc = int (*)(RDI_AgentHandle* agent, unsigned type, RDI_ConfigPointer config,
                                  const RDI_HostosInterface* i, RDI_DbgState* dbgState);          // 1
using RDI_CloseAgentProc = int (*)(RDI_AgentHandle agent);                                         // 2
using RDI_OpenProc = int (*)(RDI_AgentHandle agent, unsigned type, RDI_ConfigPointer config,
                             const RDI_HostosInterface* i, RDI_DbgState* dbgState);               // 3
using RDI_CloseProc = int (*)(RDI_AgentHandle agent);                                              // 4
using RDI_ReadProc = int (*)(RDI_ModuleHandle mh, ARMword source, void* dest, unsigned* nbytes,
                             unsigned accessType);                                                 // 5
using RDI_WriteProc = int (*)(RDI_ModuleHandle mh, const void* source, ARMword dest, unsigned* nbytes,
                              unsigned accessType);                                                // 6
using RDI_CPUReadProc = int (*)(RDI_ModuleHandle mh, unsigned mode, uint32_t mask, ARMword* state);       // 7
using RDI_CPUWriteProc = int (*)(RDI_ModuleHandle mh, unsigned mode, uint32_t mask, const ARMword* state); // 8
using RDI_CPReadProc = int (*)(RDI_ModuleHandle mh, unsigned cpnum, uint32_t mask, ARMword* state);       // 9
using RDI_CPWriteProc = int (*)(RDI_ModuleHandle mh, unsigned cpnum, uint32_t mask, const ARMword* state); // 10
using RDI_SetBreakProc = int (*)(RDI_ModuleHandle mh, ARMword address, unsigned type, ARMword bound,
                                 RDI_ThreadHandle thread, RDI_PointHandle* handle);                // 11
using RDI_ClearBreakProc = int (*)(RDI_ModuleHandle mh, RDI_PointHandle handle);                   // 12
using RDI_SetWatchProc = int (*)(RDI_ModuleHandle mh, ARMword address, unsigned type, unsigned dataType,
                                 ARMword bound, RDI_ThreadHandle thread, RDI_PointHandle* handle); // 13
using RDI_ClearWatchProc = int (*)(RDI_ModuleHandle mh, RDI_PointHandle handle);                   // 14
using RDI_ExecuteProc = int (*)(RDI_AgentHandle agent, RDI_ModuleHandle* mh, bool stopOthers,
                                RDI_PointHandle* handle);                                          // 15
using RDI_StepProc = int (*)(RDI_AgentHandle agent, RDI_ModuleHandle* mh, bool stopOthers, unsigned ninstr,
                             RDI_PointHandle* handle);                                             // 16
using RDI_InfoProc = int (*)(const void* handle, unsigned type, ARMword* arg1, ARMword* arg2);      // 17
using RDI_PointInquiryProc = int (*)(RDI_ModuleHandle mh, ARMword* address, unsigned type, unsigned dataType,
                                     ARMword* bound);                                              // 18
using RDI_AddConfigProc = int (*)(RDI_AgentHandle agent, uint32_t nbytes);                         // 19
using RDI_LoadConfigDataProc = int (*)(RDI_AgentHandle agent, uint32_t nbytes, const char* data);  // 20
using RDI_SelectConfigProc = int (*)(RDI_AgentHandle agent, unsigned aspect, const char* name, unsigned verReq,
                                     unsigned minVer, unsigned maxVer, unsigned* versionOut);      // 21
using RDI_DriverNamesProc = const RDI_NameList* (*)(RDI_AgentHandle agent);                       // 22
using RDI_CPUNamesProc = const RDI_NameList* (*)(RDI_AgentHandle agent);                          // 23
using RDI_ErrMessProc = int (*)(RDI_AgentHandle agent, char* buf, int buflen, int errnum);         // 24
using rdi_getbuffer_fn = const void* (*)(void* arg, uint32_t* size);
using RDI_LoadAgentProc = int (*)(RDI_AgentHandle agent, ARMword dest, uint32_t size, rdi_getbuffer_fn getb,
                                  void* getbArg);                                                  // 25
using RDI_TargetIsDeadProc = int (*)(RDI_AgentHandle agent, RDI_ModuleHandle mh);                  // 26

inline constexpr int RDI_PROCVEC_NAME_SIZE = 12;

// The procedure vector: a 12-character name (no terminator), then 26 procedures.
struct RDI_ProcVec {
  char rditypeName[RDI_PROCVEC_NAME_SIZE];
  RDI_OpenAgentProc openagent;
  RDI_CloseAgentProc closeagent;
  RDI_OpenProc open;
  RDI_CloseProc close;
  RDI_ReadProc read;
  RDI_WriteProc write;
  RDI_CPUReadProc CPUread;
  RDI_CPUWriteProc CPUwrite;
  RDI_CPReadProc CPread;
  RDI_CPWriteProc CPwrite;
  RDI_SetBreakProc setbreak;
  RDI_ClearBreakProc clearbreak;
  RDI_SetWatchProc setwatch;
  RDI_ClearWatchProc clearwatch;
  RDI_ExecuteProc execute;
  RDI_StepProc step;
  RDI_InfoProc info;
  RDI_PointInquiryProc pointinquiry;
  RDI_AddConfigProc addconfig;
  RDI_LoadConfigDataProc loadconfigdata;
  RDI_SelectConfigProc selectconfig;
  RDI_DriverNamesProc drivernames;
  RDI_CPUNamesProc cpunames;
  RDI_ErrMessProc errmess;
  RDI_LoadAgentProc loadagent;
  RDI_TargetIsDeadProc targetisdead;
};
inline constexpr int RDI_PROCVEC_SLOTS = 26;
static_assert(std::is_standard_layout_v<RDI_ProcVec>);
static_assert(offsetof(RDI_ProcVec, openagent) == 16 || offsetof(RDI_ProcVec, openagent) == 12);

// Module description written by RDI_Info code 28: the first 16 bytes keep
// their fixed offsets, then the vector and the module handle.
struct RDI_ModuleDesc {
  char type[4];      // "ARM"
  uint8_t rsv[12];   // zero, or the version mark
  const RDI_ProcVec* rdi;
  const void* handle;
};
static_assert(offsetof(RDI_ModuleDesc, rdi) == 16);

// Exported entry points of the driver library (names as the host looks them up).
extern "C" {
using WinRDI_Config_fn = int(WINRDI_STDCALL*)(RDI_ConfigPointer config, void* hwnd);
using WinRDI_Download_fn = int(WINRDI_STDCALL*)(const void* a, const void* b);
using WinRDI_Get_DLL_Description_fn = const char* (*)();
using WinRDI_GetRDIProcVec_fn = RDI_ProcVec* (*)();
using WinRDI_GetVersion_fn = int (*)();
using WinRDI_Info_fn = int(WINRDI_STDCALL*)(RDI_ConfigPointer config, unsigned code, void* p1, void* p2);
using WinRDI_Initialise_fn = int(WINRDI_STDCALL*)(const void* a, const void* b);
using WinRDI_Register_Yield_Callback_fn = rdi_yield_fn(WINRDI_STDCALL*)(rdi_yield_fn fn, intptr_t arg);
using WinRDI_SetProgressFunc_fn = rdi_progress_fn(WINRDI_STDCALL*)(rdi_progress_fn fn, uint32_t arg);
using WinRDI_SetVersion_fn = int(WINRDI_STDCALL*)(int version);
using WinRDI_Valid_RDI_DLL_fn = int (*)();
using WinRDI_ZeroProgressValues_fn = int (*)();
}
