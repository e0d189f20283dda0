#include "rdi/rdi_info.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "lowlevel/errors.h"
#include "rdi/rdi_state.h"

namespace {

// Codes answered with 0 and nothing changed.
constexpr unsigned kNoOp[] = {4, 20, 23, 29, 35, 42, 43, 50, 128, 129, 384, 392, 393, 405, 406, 407, 409,
                              410, 411, 412, 413, 0x300, 0x301, 0x302, 0x303, 0xA00, 0xA01, 0xA02};
// Codes answered with 254.
constexpr unsigned kUnimplemented[] = {
    5,      6,      7,      8,      9,      10,     12,     13,     21,     30,     34,     37,     38,
    39,     40,     45,     46,     51,     56,     58,     389,    390,    394,    395,    396,    400,
    401,    402,    403,    404,    408,    414,    416,    514,    0x500,  0x501,  0x502,  0x503,  0x504,
    0x600,  0x700,  0x730,  0x731,  0x733,  0x740,  0x741,  0x800,  0xA03,  0x8000, 0x8012, 0x8190, 0x8191,
    0x8192, 0x8193, 0x8202, 0x8A01, 0x8A03};

template <size_t N>
bool listed(const unsigned (&codes)[N], unsigned code) {
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// Codes that write through the first or second pointer.
bool needs_arg1(unsigned code) {
  for (unsigned c : {0u, 1u, 2u, 3u, 14u, 15u, 24u, 25u, 28u, 41u, 57u, 385u, 386u, 387u, 388u, 391u, 415u, 417u,
                     512u, 513u, 0x304u, 0x305u, 0x732u})
    if (c == code) return true;
  return false;
}
bool needs_arg2(unsigned code) { return code == 57 || code == 0x732; }

void module_list(ARMword* arg1, ARMword* arg2) {
  rdi_traceDebug("Enter Info_Modules(), ");
  if (*arg1 != 0 && arg2 != nullptr) {
    RDI_ModuleDesc desc{};
    std::memcpy(desc.type, "ARM", 4);
    if (rdi_state.version < 151)
      std::memcpy(desc.rsv + 4, "ARM_1", 6);
    else
      desc.rsv[4] = 0x27;
    desc.rdi = &rdi_state.procVec;
    desc.handle = rdi_state.agent;
    std::memcpy(arg2, &desc, sizeof desc);
  }
  *arg1 = 1;
  rdi_traceResult("return RDIError_NoError\n");
}

void keep_and_answer(ARMword& kept, ARMword* arg1) {
  const ARMword given = *arg1;
  *arg1 = kept;
  if (given != 0) kept = given;
}

}  // namespace

int rdi_resetTarget(const uplevel* table) {
  // A closed connection, or an adapter that stopped answering, did not reset.
  if (!rdi_state.sessionOpen) return 0;
  const transfer_watch watch;
  if (const debug_lowlevel* ll = table->getLowlevel()) ll->clearSticky();
  table->resetHalt();
  return !watch.failed();
}

int rdi_info(const void* handle, unsigned type, ARMword* arg1, ARMword* arg2) {
  rdi_traceDebug("Enter RDI_Info(), type = 0x%08X (%d)\n", type, int(type));
  if ((needs_arg1(type) && arg1 == nullptr) || (needs_arg2(type) && arg2 == nullptr)) return RDIError_Error;
  const uplevel* table = rdi_table(handle);
  rdi_info_values& kept = rdi_state.info;
  switch (type) {
    case 0: *arg1 = 0xB01F; return RDIError_NoError;
    case 1: *arg1 = 0x7FF; return RDIError_NoError;
    case 2: *arg1 = 6; return RDIError_NoError;
    case 3: *arg1 = 0; return RDIError_NoError;
    case 14: *arg1 = 1; return RDIError_NoError;
    case 15: {
      if (*arg1 != 0) return RDIError_NoMorePoints;
      if (arg2 == nullptr) return RDIError_Error;
      *arg1 = 36;
      arg2[0] = 151;
      char* name = reinterpret_cast<char*>(arg2 + 1);
      std::memcpy(name, rdi_state.procVec.rditypeName, RDI_PROCVEC_NAME_SIZE);
      name[RDI_PROCVEC_NAME_SIZE] = '\0';
      return RDIError_NoError;
    }
    case 16:
      if (arg2 != nullptr) {
        arg2[0] = kept.pair16[0];
        arg2[1] = kept.pair16[1];
      }
      if (arg1 != nullptr) {
        kept.pair16[0] = arg1[0];
        kept.pair16[1] = arg1[1];
      }
      return RDIError_NoError;
    case 22: return RDIError_InfoCode22;
    case 24: keep_and_answer(kept.value24, arg1); return RDIError_NoError;
    case 25: keep_and_answer(kept.value25, arg1); return RDIError_NoError;
    case 26: kept.registered = arg1; return RDIError_NoError;
    case 27:
      if (arg1 == kept.registered) {
        kept.registered = nullptr;
        return RDIError_NoError;
      }
      return RDIError_Error;
    case 28: module_list(arg1, arg2); return RDIError_NoError;
    case 31:
    case 32:
    case 33: return RDIError_UnimplementedType;
    case 36:
    case 0x900:
      if (table == nullptr) return RDIError_NotInitialised;
      return rdi_resetTarget(table) ? RDIError_NoError : RDIError_Error;
    case 41: *arg1 = 0; return RDIError_NoError;
    case 57:
      *arg1 = 7;
      *arg2 = 1;
      return RDIError_NoError;
    case 256:
      if (table == nullptr) return RDIError_NotInitialised;
      rdi_traceDebug("IDE Stop key\n");
      table->halt();
      if (const debug_lowlevel* ll = table->getLowlevel()) ll->clearSticky();
      return RDIError_NoError;
    case 385: kept.value385 = *arg1; return RDIError_NoError;
    case 386: *arg1 = kept.value385; return RDIError_NoError;
    case 387: kept.value387 = *arg1; return RDIError_NoError;
    case 388: *arg1 = kept.value387; return RDIError_NoError;
    case 391: *arg1 = 1024; return RDIError_NoError;
    case 415: kept.value415 = *arg1; return RDIError_NoError;
    case 417: kept.value417 = *arg1; return RDIError_NoError;
    case 512: std::memset(arg1, 0, 24); return RDIError_NoError;
    case 513: {
      static const char kText[] = "RDIError_Error";
      const char* text = kText;
      std::memcpy(arg1, &text, sizeof text);
      return RDIError_NoError;
    }
    case 0x304: *arg1 = kept.value304; return RDIError_NoError;
    case 0x305: kept.value304 = *arg1; return RDIError_NoError;
    case 0x400:
    case 0x401: return RDIError_InfoCode0x400;
    case 0x732: {
      *arg1 = 0;
      const void* none = nullptr;
      std::memcpy(arg2, &none, sizeof none);
      return RDIError_NoError;
    }
    case 0x801:
      rdi_traceResult("========= IAR Plugin(ZuRDI) V1.2.0 =========\n\n");
      return RDIError_UnimplementedMessage;
    default: break;
  }
  if (listed(kNoOp, type)) return RDIError_NoError;
  if (listed(kUnimplemented, type)) return RDIError_UnimplementedMessage;
  return RDIError_UndefinedMessage;
}
