// The Rivet adapter's SWD low level, "rivlink sed debug lowlevel". The adapter
// performs the MEM-AP work itself for its memory and block packets, takes
// writes in pieces of at most 64 bytes, and shares one FPB comparator between
// the two halfwords of a word.
#pragma once

#include "lowlevel/lowlevels/debug_lowlevel.h"

extern const debug_lowlevel ll_rivet;

// Rivet packets besides the ZulinkEx SWD ones (sizes 0 byte, 1 halfword, 2 word).
inline constexpr uint8_t RIVET_MEM_WRITE = 0x44;    // 44 size<<2 addr32 value32
inline constexpr uint8_t RIVET_MEM_READ = 0x45;     // 45 size<<2 addr32 -> word
inline constexpr uint8_t RIVET_BLOCK_WRITE = 0x48;  // 48 00 addr32 n32 data
inline constexpr uint8_t RIVET_BLOCK_READ = 0x4A;   // 4A 00 addr32 n32 -> n bytes
inline constexpr uint32_t RIVET_FAMILY = 0x00020000;  // status bits 16-19

struct lowlevel_cmd_swd;

// readCoreRegs/writeCoreRegs through raw SWD AP packets of `cmd` (SELECT,
// CSW, then DCRSR/DCRDR pairs), the batch sent with `send_batch`. Shared by
// the Rivet and Mar-Lin tables.
void swd_ap_readCoreRegs(const lowlevel_cmd_swd* cmd, int (*send_batch)(), uint32_t* block);
void swd_ap_writeCoreRegs(const lowlevel_cmd_swd* cmd, int (*send_batch)(), const uint32_t* block);
// The Rivet readQueued, which the Mar-Lin table uses too.
void rivet_readQueued(uint32_t count, uint32_t* words);

// Forget the state (setting, tables) and empty the command buffer.
void ll_rivet_reset();
// What init does after loading the plug-in. Tests that bring their own plug-in use it.
void ll_rivet_bind(const debug_setting* setting);
