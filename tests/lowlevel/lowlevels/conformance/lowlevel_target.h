// One low level under test and the simulated target it drives: the table, the
// zusim options, the debug setting, and what the target looks like.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ostream>

#include "lowlevel/lowlevels/debug_lowlevel.h"

struct library_variant;

namespace conformance {

struct lowlevel_target {
  const char* name;                      // test-name suffix
  const debug_lowlevel* table;
  std::vector<std::string> zusim_args;   // --chip, --core, ...
  const char* chip;                      // device-database chip for the debug setting, or null:
  const char* arch;                      //   then a setting for this core expecting expected_id
  uint32_t expected_id;                  // the IDCODE that readIdcode must give
  uint32_t clock_hz;
  uint32_t ram_base, ram_size;
  uint32_t flash_base;
  uint32_t fpb_comparators;              // what getHwBreakpointCount must give
  bool vector_reset;                     // AIRCR.VECTRESET resets the core (ARMv7-M)
  bool flash_by_file;                    // boot image given as zusim's flash file (no flash controller)
  bool jtag = false;                     // the table drives the JTAG port
  // A scan chain of the test's own (IR lengths listed from TDO; the debug port
  // at chain_target), given to zusim with --jtag-chain; empty: the setting's.
  std::vector<uint32_t> chain_ir = {};
  int32_t chain_target = 0;
  std::vector<std::string> extra_args = {};  // further zusim options (adapter wiring)
  // DEMCR as resetHalt leaves it: after the hardware reset, after the others.
  uint32_t demcr_after_hardware = 0x01000000;
  uint32_t demcr_after_software = 0x01000000;
  // The library variant put in force for the test (e.g. one whose adapter
  // table names the plug-in); null: the flash programmer's.
  const library_variant* variant = nullptr;
};

// The low levels the suite runs over.
std::vector<lowlevel_target> lowlevel_targets();
// The row of that name, or null.
const lowlevel_target* lowlevel_target_named(const std::string& name);
// Test names show the low level, not its bytes.
void PrintTo(const lowlevel_target& t, std::ostream* os);

}  // namespace conformance
