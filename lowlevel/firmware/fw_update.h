// Layer firmware/: the firmware of the adapters themselves, apart from any
// target: the Rivet adapter's version check and update.
//
// The Rivet adapter's firmware: the version its open reports, and the update
// of its main firmware ("ICE", adapter address 0) and loader ("IAP", adapter
// address 0x5400) through the loader's packets:
//
//   8A                   -> status u32: version in bits 0-15, family 2 in
//                           bits 16-19, bit 22 "may update"
//   90 addr32            boot at addr (no reply; the adapter re-enumerates)
//   93 addr32            erase the 1 KB page -> u32 status (0 = done)
//   94 addr32 n32 data   write n <= 1024 bytes -> u32 status
//   95 addr32 n8         read back n <= 64 bytes -> n bytes, u32 status
//                        (the RDI build sends n as u32)
//
// Every packet goes through the command buffer and the 64-byte-piece flush.
// The images are files below the configuration folder, padded with 0xFF to a
// multiple of 4 bytes.
#pragma once

#include <cstdint>

struct flash_progress;

using fw_setVersion_fn = void (*)(int version);
using fw_getVersion_fn = int (*)();
using fw_needUpdate_fn = int (*)();
using fw_message_fn = void (*)(const char* text);
using fw_updateFirmware_fn = int (*)(const flash_progress* progress, fw_message_fn message);

struct fw_update {
  fw_setVersion_fn setFwVersion;
  fw_getVersion_fn getFwVersion;
  fw_needUpdate_fn needFwUpdate;
  fw_updateFirmware_fn updateFirmware;
};

extern const fw_update rivet_fw_table;

void rivet_fw_setVersion(int version);
int rivet_fw_getVersion();
// 1 when the remembered version is nonzero and below the limit of the build.
int rivet_fw_needUpdate();
// The whole update: 1 on success. Refused (0) while a plug-in is bound, as the
// update uses the library's one adapter binding.
int rivet_fw_update(const flash_progress* progress, fw_message_fn message);

// The steps, for the update and its tests.
int rivet_iap_open();
void rivet_iap_close();
int rivet_iap_erase(uint32_t length, uint32_t addr, const flash_progress* progress);
int rivet_iap_program(uint32_t addr, uint32_t length, const uint8_t* data, const flash_progress* progress);
int rivet_iap_verify(const uint8_t* data, uint32_t length, uint32_t addr, const flash_progress* progress);
int rivet_fw_writeMain(const flash_progress* progress);
int rivet_fw_writeUpdater(const flash_progress* progress);
// After a boot: wait 1000 ms, then up to 500 connects 10 ms apart.
int rivet_iap_reconnect();

// Forget the remembered version. For tests.
void rivet_fw_reset();
