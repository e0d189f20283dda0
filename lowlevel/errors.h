// Error codes of the debug-probe library and the process-wide last error.
//
// Every failing operation returns 0 (or null) and leaves its reason in
// `last_error`. The first reason sticks until a front end shows and clears it;
// only the blank-check and verify failures overwrite it.
#pragma once

#include <cstdint>

// The process-wide last error: 0 = no reason recorded.
extern int32_t last_error;

struct error_row {
  int32_t code;
  const char* text;
};

// Codes 0..49 in order (there is no 36), ended by the row {ERR_END, ""}.
extern const error_row error_table[];

enum error_code : int32_t {
  ERR_UNKNOWN = 0,
  ERR_INVALID_ADAPTER_NAME = 1,
  ERR_INVALID_PORT = 2,
  ERR_INVALID_ADAPTER_CLOCK = 3,
  ERR_ADAPTER_NOT_FOUND = 4,
  ERR_DEVICE_NOT_FOUND = 5,
  ERR_USB_COMM = 6,
  ERR_RESET_TIMEOUT = 7,
  ERR_LOAD_DLL = 8,
  ERR_CONNECT_FAILED = 9,
  ERR_GDBSERVER_ARGUMENT = 10,
  ERR_GLOBAL_CONFIG = 11,
  ERR_DEVICE_XML_NOT_FOUND = 12,
  ERR_DEBUG_SETTING = 13,
  ERR_BAD_DEVICE_NAME = 14,
  ERR_DEVICE_XML_BAD = 15,
  ERR_ILLEGAL_ELF = 16,
  ERR_ELF_NO_SECTOR_INFO = 17,
  ERR_NO_ALGORITHM_PORT = 18,
  ERR_UPLEVEL_INIT = 19,
  ERR_TARGET_CONNECT = 20,
  ERR_BAD_ALGORITHM_TYPE = 21,
  ERR_ARCH_NOT_SUPPORTED = 22,
  ERR_IMAGE_FORMAT = 23,
  ERR_NO_PROCESSOR = 24,
  ERR_NO_IMAGE_FILE = 25,
  ERR_NO_SRAM_INFO = 26,
  ERR_ERASE_OPTION = 27,
  ERR_ERASE_RANGE = 28,
  ERR_DRIVER_FILE = 29,
  ERR_DRIVER_EXTENSION = 30,
  ERR_DRIVER_OPEN = 31,
  ERR_DRIVER_PARSE = 32,
  ERR_NO_MORE_DRIVER = 33,
  ERR_DRIVER_FUNCTION_MISSING = 34,
  ERR_DRIVER_FUNCTION_TIMEOUT = 35,
  ERR_DRIVER_FUNCTION_FAILED = 37,
  ERR_ERASE_RANGE_SIZE = 38,
  ERR_ERASE_START = 39,
  ERR_NO_SECTOR_INFO = 40,
  ERR_PROGRAM_OFFSET = 41,
  ERR_NO_IMAGE_TO_ERASE = 42,
  ERR_IMAGE_OPEN = 43,
  ERR_IMAGE_READ = 44,
  ERR_IMAGE_TYPE = 45,
  ERR_IMAGE_NOT_SPECIFIED = 46,
  ERR_IMAGE_TOO_LARGE = 47,
  ERR_BLANK_CHECK = 48,
  ERR_VERIFY = 49,
  ERR_END = 50,  // code of the row that ends error_table
};

// Record `code` unless a reason is already recorded. Always returns 0, so a
// failing operation can end with `return error_raise(ERR_...);`.
int error_raise(int32_t code);

// Record `code` whatever was recorded before (blank-check and verify failures).
// Returns 0 like error_raise.
int error_overwrite(int32_t code);

// An adapter transfer failed (a write that did not go out, a reply that did
// not come or came short): raise 6 and count the failure. Returns 0.
int error_transfer();

// The target's debug port flags a failed access (the sticky bits of its
// CTRL/STAT): the accesses since went nowhere, as if their transfers had
// failed. Raise 20 and count a failed transfer, so that whatever watches its
// transfers stops at once. Returns 0.
int error_debugPort();

// Adapter transfers that failed so far in this process. An operation that must
// know whether all of its own transfers went through compares the count
// before and after, whatever last_error held when it began.
uint32_t error_transferFailures();

// Of those, the ones error_debugPort counted: the adapter answered, the
// target's debug port did not take the access.
uint32_t error_debugPortFailures();

// Notes the failed-transfer count when made; failed() tells whether a
// transfer has failed since, debugPortOnly() whether every failure since was
// the debug port's (so the adapter still answers).
struct transfer_watch {
  uint32_t start = error_transferFailures();
  uint32_t portStart = error_debugPortFailures();
  bool failed() const { return error_transferFailures() != start; }
  bool debugPortOnly() const {
    return failed() && error_transferFailures() - start == error_debugPortFailures() - portStart;
  }
};

// The step of the operation under way as the user knows it ("Connect",
// "Erase", "Program", "Verify", ...: a constant text, or null for none). When
// 20 is recorded (the debug port did not take an access) the step in force is
// kept with it, so that the front end can say which step's access it was.
void error_setStep(const char* step);

// The step kept with a recorded 20; null when the recorded reason is not 20
// or it came outside any step.
const char* last_error_refusedStep();

// A failure that left something in the target the user must know of (the
// addresses still holding a breakpoint, a flash page not restored): its
// line(s) are kept with the recorded reason, whatever that reason is, and
// shown with it. Lines noted since the last error_clear, one per line.
void error_noteLeftBehind(const char* lines);
const char* last_error_leftBehind();

// Forget the recorded reason and what it left behind (after it was shown, or
// before a run with polling).
void error_clear();

// The constant text of the current `last_error`, or null for a code without a
// row (36, negative codes, 50 and above). The text is never copied.
const char* last_error_text();

// The text of `code`, or null; the same walk as last_error_text.
const char* error_text(int32_t code);

// Reset the module for tests: last_error := 0.
void errors_reset();
