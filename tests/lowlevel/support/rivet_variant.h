// The library variants that the Rivet tests put in force: the shipped adapter
// table has no "Rivet" or "Marlin" row, so these add them, both naming the
// IRivet plug-in (zusim plays either adapter).
#pragma once

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/firmware/fw_update.h"
#include "lowlevel/adapter/variant.h"

namespace rivet_test {

inline const adapter_info rivet_adapter_rows[] = {
    {"Tarvex", "Rivet", "IRivet.dll", 1, 0, 1000000, &rivet_fw_table},
    {"Tessaro", "Marlin", "IRivet.dll", 1, 0, 1000000, nullptr},  // zusim --rivet marlin
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The flash programmer's variant, or the RDI driver's, with the Rivet row.
inline const library_variant& with_rivet_row(library_variant_kind kind = VARIANT_ZUFLASH) {
  static library_variant zuflash = [] {
    library_variant v = variant_get(VARIANT_ZUFLASH);
    v.adapterTable = rivet_adapter_rows;
    return v;
  }();
  static library_variant rdi = [] {
    library_variant v = variant_get(VARIANT_RDI);
    v.adapterTable = rivet_adapter_rows;
    return v;
  }();
  return kind == VARIANT_RDI ? rdi : zuflash;
}

}  // namespace rivet_test
