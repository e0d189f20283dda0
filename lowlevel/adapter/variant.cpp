#include "lowlevel/adapter/variant.h"

namespace {

const library_variant variants[] = {
    {VARIANT_ZUFLASH, "zuflash", adapter_table_zuflash, "Amontec-JTAGkey", 1},
    {VARIANT_KEIL, "tarvex-agdi", adapter_table_keil, "JTAGkey", 0},
    {VARIANT_RDI, "ZuRDI", adapter_table_rdi, "Amontec-JTAGkey", 0, 1, 1, 1},
};

const library_variant* current = &variants[VARIANT_ZUFLASH];

}  // namespace

const library_variant& variant_current() { return *current; }

const library_variant& variant_get(library_variant_kind kind) {
  for (const library_variant& v : variants) {
    if (v.kind == kind) return v;
  }
  return variants[VARIANT_ZUFLASH];
}

void variant_select(library_variant_kind kind) { current = &variant_get(kind); }

void variant_install(const library_variant* v) { current = v != nullptr ? v : &variants[VARIANT_ZUFLASH]; }

void variant_reset() { current = &variants[VARIANT_ZUFLASH]; }
