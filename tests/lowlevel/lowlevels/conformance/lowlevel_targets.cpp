#include "lowlevel_target.h"

#include "lowlevel/lowlevels/ll_cortexm.h"
#include "lowlevel/lowlevels/ll_ftdi.h"
#include "lowlevel/lowlevels/ll_marlin.h"
#include "lowlevel/lowlevels/ll_rivet.h"
#include "lowlevel/lowlevels/ll_zulinkex_jtag.h"
#include "lowlevel/lowlevels/ll_zulinkex_swd.h"
#include "tests/lowlevel/support/rivet_variant.h"

using namespace cortexm;

namespace conformance {
namespace {

// The JTAG-DP IDCODEs of the simulated cores: Cortex-M3 r1p1, Cortex-M0.
constexpr uint32_t kJtagDpId = 0x3BA00477, kJtagDpIdM0 = 0x0BA01477;

// The LM3S1435 with its chip file, flash programmed through its controller.
lowlevel_target lm3s(const char* name, const debug_lowlevel* table, uint32_t id, uint32_t clock_hz) {
  return {
      .name = name,
      .table = table,
      .zusim_args = {"--chip", "LM3S1435"},
      .chip = "LM3S1435",
      .arch = nullptr,
      .expected_id = id,
      .clock_hz = clock_hz,
      .ram_base = 0x20000000,
      .ram_size = 0x8000,
      .flash_base = 0x00000000,
      .fpb_comparators = 6,
      .vector_reset = true,
      .flash_by_file = false,
  };
}

// A plain Cortex-M0 without a chip file; its boot image comes as zusim's flash file.
lowlevel_target cortex_m0(const char* name, const debug_lowlevel* table, uint32_t id) {
  return {
      .name = name,
      .table = table,
      .zusim_args = {"--chip", "CORTEX-M", "--core", "m0"},
      .chip = nullptr,
      .arch = "Cortex-M0",
      .expected_id = id,
      .clock_hz = 4000000,
      .ram_base = 0x20000000,
      .ram_size = 0x4000,
      .flash_base = 0x00000000,
      .fpb_comparators = 4,
      .vector_reset = false,  // ARMv6-M has no VECTRESET
      .flash_by_file = true,
  };
}

lowlevel_target jtag(lowlevel_target t, std::vector<uint32_t> chain_ir = {}, int32_t chain_target = 0) {
  t.jtag = true;
  t.chain_ir = std::move(chain_ir);
  t.chain_target = chain_target;
  return t;
}

// An FTDI adapter with its reset pin wired as `reset_pin` (zusim --ftdi-reset).
lowlevel_target ftdi(lowlevel_target t, const char* reset_pin, bool generic_resets) {
  t.extra_args = {"--ftdi-reset", reset_pin};
  t.demcr_after_hardware = generic_resets ? DEMCR_TRCENA_HARDERR : 0;
  t.demcr_after_software = DEMCR_TRCENA_HARDERR;
  return t;
}

// The Rivet adapter (zusim --adapter rivet), reached through a variant whose
// adapter table has a "Rivet" row.
lowlevel_target rivet(lowlevel_target t) {
  t.extra_args = {"--adapter", "rivet"};
  t.variant = &rivet_test::with_rivet_row();
  t.demcr_after_hardware = DEMCR_TRCENA_HARDERR;
  t.demcr_after_software = DEMCR_TRCENA_HARDERR;
  return t;
}

// The Mar-Lin adapter, played by zusim's Rivet adapter (--rivet marlin).
lowlevel_target marlin(lowlevel_target t) {
  t.extra_args = {"--rivet", "marlin"};
  t.variant = &rivet_test::with_rivet_row();
  t.demcr_after_hardware = 0;
  t.demcr_after_software = 0;
  return t;
}

}  // namespace

// A new low level joins the suite with one more row here.
std::vector<lowlevel_target> lowlevel_targets() {
  return {
      lm3s("ZulinkExSwd_LM3S", &ll_zulinkex_swd, 0x1BA01477, 1000000),
      cortex_m0("ZulinkExSwd_CortexM0", &ll_zulinkex_swd, 0x0BB11477),
      jtag(lm3s("ZulinkExJtag_LM3S", &ll_zulinkex_jtag, kJtagDpId, 1000000)),
      // The debug port between two other TAPs of different IR lengths.
      jtag(lm3s("ZulinkExJtag_LM3S_ThreeTaps", &ll_zulinkex_jtag, kJtagDpId, 1000000), {5, 4, 8}, 1),
      // Seven TAPs, the debug port last: the capture scans' fill edge.
      jtag(cortex_m0("ZulinkExJtag_CortexM0_SevenTaps", &ll_zulinkex_jtag, kJtagDpIdM0), {3, 4, 5, 6, 7, 8, 4}, 6),
      // FTDI adapters: the reset pin as each one wires it.
      ftdi(jtag(lm3s("FtdiZulink_LM3S", &ll_ftdi_zulink, kJtagDpId, 1000000)), "acbus:1:high", false),
      ftdi(jtag(lm3s("FtdiStellarisIcdi_LM3S_ThreeTaps", &ll_ftdi_stellaris, kJtagDpId, 6000000), {5, 4, 8}, 1),
           "adbus:5:low", false),
      // The generic resets over the routine bound at init.
      ftdi(jtag(lm3s("FtdiKtLink_LM3S", &ll_ftdi_ktlink, kJtagDpId, 300000)), "acbus:3:low", true),
      rivet(lm3s("RivetSwd_LM3S", &ll_rivet, 0x1BA01477, 1000000)),
      rivet(cortex_m0("RivetSwd_CortexM0", &ll_rivet, 0x0BB11477)),
      marlin(lm3s("MarlinSwd_LM3S", &ll_marlin, 0x1BA01477, 1000000)),
      marlin(cortex_m0("MarlinSwd_CortexM0", &ll_marlin, 0x0BB11477)),
  };
}

const lowlevel_target* lowlevel_target_named(const std::string& name) {
  static const std::vector<lowlevel_target> all = lowlevel_targets();
  for (const lowlevel_target& t : all)
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace conformance

namespace conformance {
void PrintTo(const lowlevel_target& t, std::ostream* os) { *os << t.name; }
}  // namespace conformance
