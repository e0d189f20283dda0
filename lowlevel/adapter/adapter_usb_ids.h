// The USB vendor and product IDs of the FTDI-based adapters, per adapter-table
// row. On Windows the FTDI driver's binding decides which chips the plug-in
// sees; elsewhere the plug-in looks for exactly these pairs, and the udev
// rules shipped with the toolkit are written from this same table.
//
// Several rows share FTDI's own dual-channel ID (0403:6010); the others carry
// their maker's IDs. "JTAGkey" is the Keil driver's name for Amontec's adapter.
#pragma once

#include <cstdint>
#include <cstring>

struct adapter_usb_id {
  const char* adapter;  // adapter-table row name
  uint16_t vid;
  uint16_t pid;
};

inline constexpr adapter_usb_id adapter_ftdi_ids[] = {
    {"Zulink", 0x0403, 0x6010},
    {"Olimex-OpenOCD", 0x15ba, 0x0003},  // ARM-USB-OCD
    {"Olimex-OpenOCD", 0x15ba, 0x002b},  // ARM-USB-OCD-H, the high-speed model
    {"Stellaris-ICDI", 0x0403, 0xbcd9},
    {"KT-Link", 0x0403, 0xbbe2},
    {"NGX-USB-JTAG", 0x0403, 0x6010},
    {"picoJTAG", 0x0403, 0x6010},
    {"Amontec-JTAGkey", 0x0403, 0xcff8},
    {"JTAGkey", 0x0403, 0xcff8},
};
inline constexpr int ADAPTER_FTDI_ID_COUNT = int(sizeof adapter_ftdi_ids / sizeof adapter_ftdi_ids[0]);

// Whether (vid, pid) belongs to row `name`; a null name: to any FTDI row.
inline bool adapter_ftdi_id_matches(const char* name, uint16_t vid, uint16_t pid) {
  for (const adapter_usb_id& id : adapter_ftdi_ids) {
    if (name != nullptr && std::strcmp(id.adapter, name) != 0) continue;
    if (id.vid == vid && id.pid == pid) return true;
  }
  return false;
}

// Whether row `name` has IDs in the table at all.
inline bool adapter_ftdi_known(const char* name) {
  for (const adapter_usb_id& id : adapter_ftdi_ids)
    if (name != nullptr && std::strcmp(id.adapter, name) == 0) return true;
  return false;
}
