// Layer wire/: the bytes that go to an adapter and come back: the one command
// stream, and the encoders that turn ADIv5 register accesses into the packets
// of each adapter family (ZulinkEx, Rivet and Mar-Lin, FTDI MPSSE).
//
// The one command stream of the low levels: a shared 10,240-byte buffer that
// the command encoders append adapter packets to, sent with the loaded
// plug-in's adapter_write and overwritten by the reply that adapter_read
// brings back; the packing of core-register lists; the bit-stream helpers of
// the JTAG encoders; and the two forms of the command-encoder tables.
//
// All of it is process-wide state: one target connection per process, one
// caller at a time (the layers above serialise).
#pragma once

#include <cstdint>
#include <type_traits>

struct jtag_setting;  // lowlevel/devdb: the JTAG scan chain of a core

inline constexpr uint32_t CMD_BUF_SIZE = 10240;
// Largest piece that cmd_flush hands to one adapter_write.
inline constexpr uint32_t CMD_PIECE_SIZE = 64;
inline constexpr uint8_t CMD_PAD_BYTE = 0x89;

extern uint8_t cmd_buf[CMD_BUF_SIZE];
extern uint32_t cmd_len;       // packet bytes queued
extern uint32_t cmd_replyLen;  // reply bytes that count as received
extern uint32_t cmd_pos;       // offset of the next reply byte to take

// Zero the buffer and every position, and forget a refused packet. Every low
// level's init calls it; tests call it between cases.
void cmd_reset();

// Room for one whole packet of n bytes at the end of the queue: returns where
// to write it (cmd_len already advanced), or null when it does not fit. A
// packet is appended whole or not at all; a refused packet marks the batch as
// broken, and the next send drops it and records error 6.
uint8_t* cmd_reserve(uint32_t n);
// Append a whole packet (see cmd_reserve). 1 when it was queued.
int cmd_put(const uint8_t* bytes, uint32_t n);
// True when a packet of the current batch was refused.
bool cmd_overflowed();

// Append 0x89 until cmd_len is a multiple of 4 (never at or past the end).
void cmd_pad();

// Send the queued bytes with one adapter_write. 1 when they were accepted (or
// nothing was queued); else error 6 is recorded (when none is pending) and 0
// returned. The queue is empty afterwards in every case.
int cmd_flushAll();
// As cmd_flushAll, in consecutive pieces of at most 64 bytes; the first
// failed piece drops the rest.
int cmd_flush();
// As cmd_flush with pieces of at most piece_size bytes (0: one piece).
int cmd_flushPieces(uint32_t piece_size);

// Read n reply bytes into the buffer (from its start) and make them the reply.
// A missing plug-in, a failed read or n larger than the buffer records error 6
// and leaves an empty reply, so every decoder takes its short-reply path.
int cmd_receive(uint32_t n);

// The next little-endian reply word, or 0xFFFFFFFF (position unchanged) when
// fewer than 4 reply bytes remain.
uint32_t cmd_getWord();
// As cmd_getWord, telling whether a word was there.
bool cmd_takeWord(uint32_t* word);
// Reply bytes not yet taken.
uint32_t cmd_replyLeft();

// --- Core-register lists --------------------------------------------------

inline constexpr int REGLIST_WORDS = 20;  // register array: selectors 0-18 and 20
// The selector list every low level uses: 0, 1, ..., 18, 20, -1.
extern const int32_t reglist_default[REGLIST_WORDS + 1];

// For each selector in list order (selectors 0-18 from the array word of the
// same number, 20 from word 19; others skipped) write one word at out.
uint32_t* reglist_pack(uint32_t* out, const uint32_t* regs, const int32_t* selectors);
// The reverse: words from in go to their places in regs.
const uint32_t* reglist_unpack(const uint32_t* in, uint32_t* regs, const int32_t* selectors);

// --- Bit streams ----------------------------------------------------------

// Bit n of a stream is bit (n mod 8) of byte n / 8. The owner provides the
// zero-filled array; writes past `size` bytes are dropped and reads there
// give zero bits.
struct bit_stream {
  uint8_t* data;
  uint32_t size;    // bytes in data
  uint32_t bitPos;  // bits written
};

// OR the low `count` bits (0..8) of value into the stream at bitPos.
void bits_put(bit_stream* s, uint8_t value, uint32_t count);
// Append `bits` bits from bytes, 8 from each byte, the remainder from the last.
void bits_putBytes(bit_stream* s, const uint8_t* bytes, uint32_t bits);
// `count` bits (0..8) from bit `offset`: bit k of the result is stream bit offset+k.
uint8_t bits_get(const bit_stream* s, uint32_t offset, uint32_t count);
// Fill out with successive pieces of 8 bits (the last shorter) from `offset`.
void bits_getBytes(const bit_stream* s, uint32_t offset, uint32_t bits, uint8_t* out);
// Mirror each byte: bit 0 becomes bit 7 and so on.
void bits_reverseBytes(uint8_t* buf, uint32_t len);
uint8_t bits_reverse(uint8_t b);

// --- Command-encoder tables -------------------------------------------------

// JTAG form: every slot takes the scan chain first.
using cmd_writeIR_fn = void (*)(const jtag_setting* chain, uint8_t ir);
using cmd_jtagReadIdcode_fn = uint8_t (*)(const jtag_setting* chain);
using cmd_getIdcode_fn = uint32_t (*)(const jtag_setting* chain);
using cmd_writeReg_fn = void (*)(const jtag_setting* chain, uint32_t addr, uint32_t value);
using cmd_readReg_fn = void (*)(const jtag_setting* chain, uint32_t addr);
using cmd_readRegResult_fn = uint8_t (*)(const jtag_setting* chain, uint32_t addr);
using cmd_jtagGetReadValue_fn = uint32_t (*)(const jtag_setting* chain);

struct lowlevel_cmd_jtag {
  const char* name;
  cmd_writeIR_fn writeIR;
  cmd_jtagReadIdcode_fn readIdcode;
  cmd_getIdcode_fn getIdcode;
  cmd_writeReg_fn writeReg;
  cmd_readReg_fn readReg;
  cmd_readRegResult_fn readRegResult;
  cmd_jtagGetReadValue_fn getReadValue;
};

// SWD form: register addresses are DP or AP register offsets 0x0, 0x4, 0x8, 0xC.
using cmd_writeDP_fn = void (*)(uint32_t addr, uint32_t value);
using cmd_writeAP_fn = void (*)(uint32_t addr, uint32_t value);
using cmd_writeAPBlock_fn = void (*)(uint32_t addr, const uint8_t* data, uint16_t count);
using cmd_readDP_fn = uint32_t (*)(uint32_t addr);
using cmd_readAP_fn = uint32_t (*)(uint32_t addr);
using cmd_readAPBlock_fn = uint32_t (*)(uint32_t addr, uint16_t count);
using cmd_swdGetReadValue_fn = uint32_t (*)();
using cmd_getReadBlock_fn = uint32_t (*)(uint32_t* words, uint16_t count);

struct lowlevel_cmd_swd {
  const char* name;
  cmd_writeDP_fn writeDP;
  cmd_writeAP_fn writeAP;
  cmd_writeAPBlock_fn writeAPBlock;
  cmd_readDP_fn readDP;           // returns the reply byte count (4)
  cmd_readAP_fn readAP;           // returns 4
  cmd_readAPBlock_fn readAPBlock;  // returns the byte count (0: nothing queued)
  cmd_swdGetReadValue_fn getReadValue;
  cmd_getReadBlock_fn getReadBlock;  // returns the number of words stored
};

static_assert(std::is_standard_layout_v<lowlevel_cmd_jtag>);
static_assert(std::is_standard_layout_v<lowlevel_cmd_swd>);
static_assert(sizeof(lowlevel_cmd_jtag) == sizeof(void*) * 8);
static_assert(sizeof(lowlevel_cmd_swd) == sizeof(void*) * 9);
