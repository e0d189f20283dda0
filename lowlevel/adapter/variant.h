// The library's variants. The library is one source built into the flash
// programmer, the Keil driver and the RDI driver; where they differ in data
// (adapter rows and names, log output), each program selects its variant once
// at start-up.
#pragma once

#include "lowlevel/adapter/adapter.h"

enum library_variant_kind {
  VARIANT_ZUFLASH = 0,  // the flash programmer (the default)
  VARIANT_KEIL = 1,     // the Keil uVision driver
  VARIANT_RDI = 2,      // the IAR RDI driver
};

// A variant as one bit of a mask, for table rows that serve some programs only.
constexpr unsigned variant_bit(library_variant_kind kind) { return 1u << kind; }

struct library_variant {
  library_variant_kind kind;
  const char* program;              // "zuflash", "tarvex-agdi", "ZuRDI"
  const adapter_info* adapterTable; // rows ended by a row whose name is null
  const char* amontecName;          // Amontec's adapter name, also in the registries
  int logLines;                     // 1 when the library writes its log lines
  // Uncached reads take the aligned middle in low-level blocks, not word by word.
  int blockReads = 0;
  // Clearing all breakpoints also switches the flash patch unit off.
  int fpbOffAfterClearAll = 0;
  // Disconnect ends halting debug and vector catch (DEMCR := 0).
  int demcrOffAtDisconnect = 0;
};

// The variant in force; the flash programmer's until a program selects another.
const library_variant& variant_current();

// The built-in variant of `kind`.
const library_variant& variant_get(library_variant_kind kind);

// Select a built-in variant. Called once at start-up.
void variant_select(library_variant_kind kind);

// Put a variant of one's own in force (tests: e.g. a table with extra rows);
// null restores the flash programmer's. The record must outlive its use.
void variant_install(const library_variant* v);

// Back to the flash programmer's variant. For tests.
void variant_reset();
