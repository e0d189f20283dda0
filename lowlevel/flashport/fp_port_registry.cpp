#include <strings.h>

#include "lowlevel/flashport/fp_port.h"

const fp_port_entry fp_port_registry[] = {
    {FP_ALGO_ELF, &fp_port_elf},
    {FP_ALGO_ELF, &fp_port_bridge},  // partner bridge
    {FP_ALGO_END, nullptr},
};

namespace {

// The partner bridge's row: the second of the algorithm type.
constexpr int kBridgeRow = 1;

bool is_partner_adapter(const char* name) { return name != nullptr && strncasecmp(name, "Mar-Lin", 4) == 0; }

}  // namespace

const fp_port* fp_port_find(uint32_t algoType, const char* adapterName) {
  for (int i = 0; fp_port_registry[i].algoType != FP_ALGO_END; ++i) {
    if (fp_port_registry[i].algoType != algoType) continue;
    if (is_partner_adapter(adapterName)) return fp_port_registry[kBridgeRow].table;
    return fp_port_registry[i].table;
  }
  return nullptr;
}
