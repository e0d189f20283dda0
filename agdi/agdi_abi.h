// The records the Keil driver shares with its host, and the entry points it
// exports. The host's own definition lays these records out for 32-bit
// Windows; the byte offsets the driver relies on there are kept in comments.
// Here every field is named, so the driver and a host built from this header
// agree on any pointer width.
#pragma once

#include <cstdint>

extern "C" {

// Host callback: (code, pointer) -> pointer.
using agdi_callback = void* (*)(uint32_t code, void* arg);

// Callback codes.
enum : uint32_t {
  AG_CB_INITREGVIEW = 3,    // arg: agdi_regview*
  AG_CB_EXECCMD = 4,        // arg: command text ("EXIT")
  AG_CB_FORCEUPDATE = 5,    // arg: null
  AG_CB_GETFLASHCHUNK = 15, // arg: null, then the previous agdi_chunk (size 0); answers agdi_chunk*
  AG_CB_GETHOSTSTATE = 16,  // arg: null; answers agdi_host_state*
};

// Host breakpoint record, also a node of the host's breakpoint list.
struct agdi_bp {
  agdi_bp* next;       // @0  following node
  uint32_t flags;      // @8  low 4 bits kind (0 execution, 2 access); 0x10 enabled
  uint32_t addr;       // @12
  uint32_t elemSize;   // @24
  uint32_t count;      // @28
  uint16_t access;     // @32 1 read, 2 write, 3 read or write
};

// Host state block (answer of AG_CB_GETHOSTSTATE).
struct agdi_host_state {
  uint32_t updateFlags;           // @20  bit 8: no forced update after clearing breakpoints
  uint32_t hostFlags;             // @120 AG_SETHOSTFLAG sets 0x40
  agdi_bp* bpFirst;               // @208
  agdi_bp* bpLast;                // @212
  void* mainWindow;               // @252 the host main window's window-system id, parent of the progress window
  uint32_t status;                // @284 bit 8: a run to an address failed
  void (*print)(const char* text);// @612 text output of the host
};

// Address record of the memory and run calls.
struct agdi_addr {
  uint32_t addr;
  uint32_t second;
};

// One image chunk. The host owns `data` until its next answer.
struct agdi_chunk {
  uint32_t addr;
  uint32_t size;
  const uint8_t* data;
  uint32_t total;  // size of the whole download
};

// Information record of DllUv3Cap.
struct agdi_uv3cap_info {
  const char* modulePath;  // @4  path of the driver inside the host's folder
  uint32_t optionSize;     // @12 size of optionBuf
  char* optionBuf;         // @20 the stored option string, rewritten by the driver
  const char* projectPath; // @24 the open project
};

inline constexpr int AGDI_PATH_TEXT = 260;
inline constexpr int AGDI_OPTION_TEXT = 1808;

// Information record of EnumUvARM7.
struct agdi_enum_info {
  char modulePath[AGDI_PATH_TEXT];    // @1040
  char optionText[AGDI_OPTION_TEXT];  // @1300
  char targetPath[AGDI_PATH_TEXT];    // @3108
  const char* projectPath;            // @7648
};

// Register view.
#pragma pack(push, 1)
struct agdi_reg_group {
  uint8_t zero;
  uint8_t flags;
  const char* name;
};

struct agdi_reg_item {
  uint8_t one;         // @0 always 1
  uint8_t group;       // @1
  uint8_t zero;        // @2
  uint16_t code;       // @3
  char name[18];       // @5
  uint8_t changed;     // @23
  uint8_t redraw;      // @24
  char text[32];       // @25
  uint8_t value[8];    // @57
};
#pragma pack(pop)
static_assert(sizeof(agdi_reg_item) == 65);

struct agdi_regview {
  uint32_t groupCount;
  uint32_t itemCount;
  const agdi_reg_group* groups;
  agdi_reg_item* items;
  void (*refresh)(agdi_reg_item* item);
  int (*set)(agdi_reg_item* item, const void* value);
};

// AG_Init code groups (high byte) and items (low byte).
enum : uint16_t {
  AG_INITFEATURES = 0x0100,
  AG_GETFEATURE = 0x0200,
  AG_INITITEM = 0x0300,
  AG_EXECITEM = 0x0400,
  AG_INITHOSTPTR = 0x0E,
  AG_INITCURPC = 0x0F,
  AG_INITCALLBACK = 0x12,
  AG_INITFLASHERASE = 0x13,
  AG_INITFLASHLOAD = 0x14,
  AG_UNINIT = 0x0C,
  AG_RESET = 0x0D,
  AG_SETHOSTFLAG = 0x10,
};

// Entry points.
uint32_t DllUv3Cap(uint32_t code, void* info);
uint32_t EnumUvARM7(void* info, uint32_t code);
uint32_t AG_Init(uint16_t code, void* arg);
uint32_t AG_GoStep(uint16_t code, uint32_t count, agdi_addr* addr);
uint32_t AG_BpInfo(uint16_t code, agdi_addr* addr);
agdi_bp* AG_BreakFunc(uint16_t code, uint16_t n, agdi_addr* addr, agdi_bp* bp);
uint32_t AG_MemAcc(uint16_t code, uint8_t* buf, agdi_addr* addr, uint32_t len);
uint32_t AG_MemAtt(uint16_t code, uint32_t n, void* out);
uint32_t AG_RegAcc(uint16_t code, uint32_t regCode, void* value);
uint32_t AG_AllReg(uint16_t code, void* block);
uint32_t AG_HistFunc(uint32_t a, int32_t b, int32_t c, uint32_t d);
uint32_t AG_Serial(uint32_t a, int32_t b, int32_t c, uint32_t d);

}  // extern "C"
