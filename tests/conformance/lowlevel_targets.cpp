#include "lowlevel_target.h"

#include "lowlevel/ll_ftdi.h"
#include "lowlevel/ll_zulinkex_jtag.h"
#include "lowlevel/ll_zulinkex_swd.h"

namespace conformance {

// A new low level joins the suite with one more row here.
std::vector<lowlevel_target> lowlevel_targets() {
  return {
      {
          .name = "ZulinkExSwd_LM3S",
          .table = &ll_zulinkex_swd,
          .zusim_args = {"--chip", "LM3S1435"},
          .chip = "LM3S1435",
          .arch = nullptr,
          .expected_id = 0x1BA01477,
          .clock_hz = 1000000,
          .ram_base = 0x20000000,
          .ram_size = 0x8000,
          .flash_base = 0x00000000,
          .fpb_comparators = 6,
          .vector_reset = true,
          .flash_by_file = false,
      },
      {
          .name = "ZulinkExSwd_CortexM0",
          .table = &ll_zulinkex_swd,
          .zusim_args = {"--chip", "CORTEX-M", "--core", "m0"},
          .chip = nullptr,
          .arch = "Cortex-M0",
          .expected_id = 0x0BB11477,
          .clock_hz = 4000000,
          .ram_base = 0x20000000,
          .ram_size = 0x4000,
          .flash_base = 0x00000000,
          .fpb_comparators = 4,
          .vector_reset = false,  // ARMv6-M has no VECTRESET
          .flash_by_file = true,
      },
      {
          .name = "ZulinkExJtag_LM3S",
          .table = &ll_zulinkex_jtag,
          .zusim_args = {"--chip", "LM3S1435"},
          .chip = "LM3S1435",
          .arch = nullptr,
          .expected_id = 0x4BA00477,
          .clock_hz = 1000000,
          .ram_base = 0x20000000,
          .ram_size = 0x8000,
          .flash_base = 0x00000000,
          .fpb_comparators = 6,
          .vector_reset = true,
          .flash_by_file = false,
          .jtag = true,
      },
      {
          // The debug port between two other TAPs of different IR lengths.
          .name = "ZulinkExJtag_LM3S_ThreeTaps",
          .table = &ll_zulinkex_jtag,
          .zusim_args = {"--chip", "LM3S1435"},
          .chip = "LM3S1435",
          .arch = nullptr,
          .expected_id = 0x4BA00477,
          .clock_hz = 1000000,
          .ram_base = 0x20000000,
          .ram_size = 0x8000,
          .flash_base = 0x00000000,
          .fpb_comparators = 6,
          .vector_reset = true,
          .flash_by_file = false,
          .jtag = true,
          .chain_ir = {5, 4, 8},
          .chain_target = 1,
      },
      {
          // Seven TAPs, the debug port last: the capture scans' fill edge.
          .name = "ZulinkExJtag_CortexM0_SevenTaps",
          .table = &ll_zulinkex_jtag,
          .zusim_args = {"--chip", "CORTEX-M", "--core", "m0"},
          .chip = nullptr,
          .arch = "Cortex-M0",
          .expected_id = 0x4BA00477,
          .clock_hz = 4000000,
          .ram_base = 0x20000000,
          .ram_size = 0x4000,
          .flash_base = 0x00000000,
          .fpb_comparators = 4,
          .vector_reset = false,
          .flash_by_file = true,
          .jtag = true,
          .chain_ir = {3, 4, 5, 6, 7, 8, 4},
          .chain_target = 6,
      },
      {
          // FTDI adapters: the reset pin as each one wires it.
          .name = "FtdiZulink_LM3S",
          .table = &ll_ftdi_zulink,
          .zusim_args = {"--chip", "LM3S1435"},
          .chip = "LM3S1435",
          .arch = nullptr,
          .expected_id = 0x4BA00477,
          .clock_hz = 1000000,
          .ram_base = 0x20000000,
          .ram_size = 0x8000,
          .flash_base = 0x00000000,
          .fpb_comparators = 6,
          .vector_reset = true,
          .flash_by_file = false,
          .jtag = true,
          .extra_args = {"--ftdi-reset", "acbus:1:high"},
          .demcr_after_hardware = 0,
          .demcr_after_software = 0x01000400,
      },
      {
          .name = "FtdiStellarisIcdi_LM3S_ThreeTaps",
          .table = &ll_ftdi_stellaris,
          .zusim_args = {"--chip", "LM3S1435"},
          .chip = "LM3S1435",
          .arch = nullptr,
          .expected_id = 0x4BA00477,
          .clock_hz = 6000000,
          .ram_base = 0x20000000,
          .ram_size = 0x8000,
          .flash_base = 0x00000000,
          .fpb_comparators = 6,
          .vector_reset = true,
          .flash_by_file = false,
          .jtag = true,
          .chain_ir = {5, 4, 8},
          .chain_target = 1,
          .extra_args = {"--ftdi-reset", "adbus:5:low"},
          .demcr_after_hardware = 0,
          .demcr_after_software = 0x01000400,
      },
      {
          // The generic resets over the routine bound at init.
          .name = "FtdiKtLink_LM3S",
          .table = &ll_ftdi_ktlink,
          .zusim_args = {"--chip", "LM3S1435"},
          .chip = "LM3S1435",
          .arch = nullptr,
          .expected_id = 0x4BA00477,
          .clock_hz = 300000,
          .ram_base = 0x20000000,
          .ram_size = 0x8000,
          .flash_base = 0x00000000,
          .fpb_comparators = 6,
          .vector_reset = true,
          .flash_by_file = false,
          .jtag = true,
          .extra_args = {"--ftdi-reset", "acbus:3:low"},
          .demcr_after_hardware = 0x01000400,
          .demcr_after_software = 0x01000400,
      },
  };
}

}  // namespace conformance

namespace conformance {
void PrintTo(const lowlevel_target& t, std::ostream* os) { *os << t.name; }
}  // namespace conformance
