#include "lowlevel/errors.h"

#include <string>

int32_t last_error = 0;

// The texts are the system's own, spelling included; 34 ends with a blank.
const error_row error_table[] = {
    {0, "Unknow Error"},
    {1, "Invalid adapter name"},
    {2, "Invalid port"},
    {3, "Invalid adapter clock"},
    {4, "Adapter not found"},
    {5, "Device not found"},
    {6, "USB communication failed"},
    {7, "Reset timeout"},
    {8, "Could not load the dependent dll"},
    {9, "Connect failed, check config and cable connection"},
    {10, "Load gdbserver argument error"},
    {11, "Load global config xml failed or had bad setting"},
    {12, "Device XML file not find"},
    {13, "Device debugsetting XML load failed or had bad setting"},
    {14, "Bad device name, context init failed !"},
    {15, "Device XML has bad setting"},
    {16, "illegal elf file"},
    {17, "elf file missing sector info"},
    {18, "can't get algorithm port"},
    {19, "uplevel init failed"},
    {20, "connect to target failed"},
    {21, "bad algorithm type"},
    {22, "adapter not support the chip arch"},
    {23, "Unsupported image format. The file may be corrupt"},
    {24, "No support processor is specified"},
    {25, "No target image file is specified"},
    {26, "No processor sram info is specified"},
    {27, "Invaild erase option"},
    {28, "Invaild erase range"},
    {29, "Invaild driver file"},
    {30, "Invalid driver file extension"},
    {31, "Failed to open flash driver file"},
    {32, "Failed to parse flash driver file"},
    {33, "No more driver support"},
    {34, "No flash driver function is found "},
    {35, "Flash driver function execute timeout"},
    {37, "Flash driver function execute error"},
    {38, "Invaild erase range size"},
    {39, "Invaild erase start address"},
    {40, "Lack of infomation on flash sectors description"},
    {41, "Invaild program offset,must be integer multiple of the page size"},
    {42, "An image file is not specified when try to erase affected"},
    {43, "Error occurs when open the image file"},
    {44, "Error occurs when read the image file"},
    {45, "Can not support Image file type"},
    {46, "Target image file is not specified"},
    {47, "Target image file size is too large"},
    {48, "Blank Check fails"},
    {49, "Verify fails"},
    {ERR_END, ""},
};

namespace {
uint32_t g_transferFailures = 0;
uint32_t g_debugPortFailures = 0;
std::string g_leftBehind;
const char* g_step = nullptr;
const char* g_refusedStep = nullptr;
}  // namespace

int error_raise(int32_t code) {
  if (last_error == 0) {
    last_error = code;
    if (code == ERR_TARGET_CONNECT) g_refusedStep = g_step;
  }
  return 0;
}

int error_overwrite(int32_t code) {
  last_error = code;
  return 0;
}

int error_transfer() {
  ++g_transferFailures;
  return error_raise(ERR_USB_COMM);
}

int error_debugPort() {
  ++g_transferFailures;
  ++g_debugPortFailures;
  return error_raise(ERR_TARGET_CONNECT);
}

uint32_t error_transferFailures() { return g_transferFailures; }

uint32_t error_debugPortFailures() { return g_debugPortFailures; }

void error_setStep(const char* step) { g_step = step; }

const char* last_error_refusedStep() { return last_error == ERR_TARGET_CONNECT ? g_refusedStep : nullptr; }

void error_noteLeftBehind(const char* lines) {
  if (lines == nullptr || *lines == '\0') return;
  if (!g_leftBehind.empty()) g_leftBehind += '\n';
  g_leftBehind += lines;
}

const char* last_error_leftBehind() { return g_leftBehind.c_str(); }

void error_clear() {
  last_error = 0;
  g_leftBehind.clear();
  g_refusedStep = nullptr;
}

const char* error_text(int32_t code) {
  for (const error_row* row = error_table;; ++row) {
    if (row->code == code) return row->code == ERR_END ? nullptr : row->text;
    if (row->code == ERR_END) return nullptr;
  }
}

const char* last_error_text() { return error_text(last_error); }

void errors_reset() {
  last_error = 0;
  g_leftBehind.clear();
  g_step = nullptr;
  g_refusedStep = nullptr;
}
