// The device database on any file, built three times: DEVDB_KIND 0 fuzzes a
// chip file, 1 a debugger file (named by a fixed chip file), 2 a global.xml.
// A chip loads whole or leaves an all-zero record.
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "lowlevel/devdb/debug_setting.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"

#ifndef DEVDB_KIND
#error "DEVDB_KIND selects the file under test"
#endif

namespace {

// TOOLKIT_CONFIG_DIR and TOOLKIT_FLASH_DIR both name the scratch folder.
[[maybe_unused]] void write_config() {
  const std::string dir = fuzz::scratch_dir();
  // Each folder text ends in '/', because scratch_dir() returns it that way; the names appended to
  // dir rely on this too.
  const std::string global = "<?xml version=\"1.0\"?>\n<GlobalConfig><TOOLKIT_DIR>" + dir +
                             "</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR>" + dir + "</TOOLKIT_CONFIG_DIR><TOOLKIT_FLASH_DIR>" +
                             dir + "</TOOLKIT_FLASH_DIR></GlobalConfig>\n";
  const std::string path = fuzz::write_file("global.xml", global);
  FUZZ_CHECK(config_loadFrom(path.c_str()) == 1);
  // write_file creates no folders, and its fopen would fail and abort the run if these two did not
  // exist first.
  std::filesystem::create_directories(dir + "devices");
  std::filesystem::create_directories(dir + "debuggers");
}

// Field by field: the padding between them is no part of the record.
bool all_zero(const device_info& d) {
  return d.name == nullptr && d.vendor == nullptr && d.family == nullptr && d.debugSetting == nullptr &&
         d.flashCount == 0 && d.flashBlocks == nullptr && d.ramCount == 0 && d.ramBlocks == nullptr &&
         d.memMapCount == 0 && d.memMapBlocks == nullptr && d.loaderCount == 0 && d.loaderPaths == nullptr;
}

// Null counts as an absent text. strlen reads up to the terminator, so a dangling or unterminated
// string shows up under a memory checker, and a length of 1 MiB or more fails outright.
void touch(const char* s) {
  if (s != nullptr) FUZZ_CHECK(std::strlen(s) < (1u << 20));
}

// The taps form an array and a linked list at once, so the loop steps through both and requires
// entry i of the list to be &taps[i]. With two taps the list must go taps[0], taps[1], null; with
// none it starts as null and the closing check still holds.
void walk_debug(const debug_setting* s) {
  FUZZ_CHECK(s != nullptr && s->jtag != nullptr && s->swd != nullptr);
  touch(s->arch);
  const jtag_setting& j = *s->jtag;
  FUZZ_CHECK(j.tapCount >= 0);
  const tap_info* linked = j.tapCount > 0 ? j.taps : nullptr;
  for (int32_t i = 0; i < j.tapCount; ++i, linked = linked->next) {
    const tap_info& t = j.taps[i];
    FUZZ_CHECK(linked == &t);
    FUZZ_CHECK(t.irLen >= 1 && t.irLen <= TAP_IR_LEN_MAX);
    touch(t.name);
    // Volatile keeps the otherwise unused reads of the id array from being optimised away.
    volatile uint32_t sum = 0;
    for (uint32_t k = 0; k < t.expectedIdCount; ++k) sum = sum + t.expectedIds[k];
  }
  FUZZ_CHECK(linked == nullptr);
  volatile uint32_t sum = 0;
  for (uint32_t k = 0; k < s->swd->expectedIdCount; ++k) sum = sum + s->swd->expectedIds[k];
}

// With a count of 0 the pointer is not touched, so a null array is accepted.
void walk_blocks(const mem_block* blocks, int32_t count) {
  FUZZ_CHECK(count >= 0);
  for (int32_t i = 0; i < count; ++i) touch(blocks[i].name);
}

[[maybe_unused]] void load_chip(const char* name) {
  // Clearing first ensures that a code found in last_error after a failed load comes from this
  // load.
  errors_reset();
  const int ok = device_load(name);
  // A reference, not a copy: the last check looks through it again after device_release to see
  // that the record itself was cleared.
  const device_info& d = *device_get();
  if (!ok) {
    FUZZ_CHECK(all_zero(d) && !device_isLoaded());
    FUZZ_CHECK(last_error >= ERR_DEVICE_XML_NOT_FOUND && last_error <= ERR_DEVICE_XML_BAD);
    return;
  }
  FUZZ_CHECK(device_isLoaded());
  touch(d.name);
  touch(d.vendor);
  touch(d.family);
  walk_debug(d.debugSetting);
  walk_blocks(d.flashBlocks, d.flashCount);
  walk_blocks(d.ramBlocks, d.ramCount);
  // The memory map carries one entry past its count as an end mark. With memMapCount 2, entries 0
  // to 2 are walked and entry 2 must have size 0 and no name.
  walk_blocks(d.memMapBlocks, d.memMapCount + 1);
  FUZZ_CHECK(d.memMapBlocks[d.memMapCount].size == 0 && d.memMapBlocks[d.memMapCount].name == nullptr);
  for (int32_t i = 0; i < d.loaderCount; ++i) FUZZ_CHECK(std::strlen(d.loaderPaths[i]) < DEVICE_PATH_SIZE);
  device_release();
  FUZZ_CHECK(all_zero(d));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if DEVDB_KIND == 0
  // Runs once per process. write_config must come first in the comma expression, since it makes
  // the debuggers folder; later inputs replace only the chip file.
  static const bool ready = (write_config(), fuzz::write_file("debuggers/Cortex-M3.xml",
                                                              fuzz::read_file(TARVEX_SOURCE_DIR
                                                                              "/data/debuggers/Cortex-M3.xml")),
                             true);
  (void)ready;
  fuzz::write_file("devices/FUZZ.xml", data, size);
  load_chip("FUZZ");
#elif DEVDB_KIND == 1
  // The chip file reaches debuggers/FUZZ.xml through $TOOLKIT_CONFIG_DIR$, which write_config
  // points at the scratch folder, so loading the chip parses the fuzzed bytes.
  static const bool ready =
      (write_config(),
       fuzz::write_file("devices/FUZZ.xml",
                        "<?xml version=\"1.0\"?>\n<Device><Name>FUZZ</Name><DebugSetting>$TOOLKIT_CONFIG_DIR$/"
                        "debuggers/FUZZ.xml</DebugSetting><Flash><Block name=\"Flash\" addr=\"0\" size=\"0x400\"/>"
                        "</Flash><Ram><Block name=\"SRAM\" addr=\"0x20000000\" size=\"0x400\"/></Ram></Device>\n"),
       true);
  (void)ready;
  const std::string path = fuzz::write_file("debuggers/FUZZ.xml", data, size);
  {
    // The input is parsed directly first, and the block ends the store's life before the same file
    // is read again through a chip.
    debug_setting_store store;
    if (device_loadDebugSetting(path.c_str(), store)) walk_debug(&store.setting);
  }
  load_chip("FUZZ");
#elif DEVDB_KIND == 2
  const std::string path = fuzz::write_file("global.xml", data, size);
  if (config_loadFrom(path.c_str())) {
    const toolkit_config* c = config_get();
    for (const char* folder : {c->toolkitDir, c->configDir, c->flashDir}) {
      // strnlen stops at the array's size, so a folder text without a terminator fails the check
      // instead of being read past its end.
      FUZZ_CHECK(strnlen(folder, TOOLKIT_PATH_SIZE) < TOOLKIT_PATH_SIZE);
      FUZZ_CHECK(folder[0] != '\0' && std::strcmp(folder, "notset") != 0);
    }
  }
  // The accepted folders must not carry over into the next input.
  config_reset();
#endif
  return 0;
}
