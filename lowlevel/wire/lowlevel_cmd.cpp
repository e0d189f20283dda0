#include "lowlevel/wire/lowlevel_cmd.h"

#include <cstring>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/errors.h"
#include "platform/log.h"

uint8_t cmd_buf[CMD_BUF_SIZE];
uint32_t cmd_len;
uint32_t cmd_replyLen;
uint32_t cmd_pos;

namespace {

// A packet of the current batch did not fit: the batch must not go out.
bool g_overflow = false;

bool plugin_can_write() { return adapter_plugin.handle != nullptr && adapter_plugin.write != nullptr; }

// A batch with a refused packet would desynchronise the adapter's parser.
bool drop_broken_batch() {
  if (!g_overflow) return false;
  platform::log_printf(platform::LOG_ERROR, "command batch of %u bytes dropped: a packet did not fit", cmd_len);
  g_overflow = false;
  cmd_len = 0;
  error_transfer();
  return true;
}

}  // namespace

void cmd_reset() {
  std::memset(cmd_buf, 0, sizeof cmd_buf);
  cmd_len = 0;
  cmd_replyLen = 0;
  cmd_pos = 0;
  g_overflow = false;
}

uint8_t* cmd_reserve(uint32_t n) {
  if (n > CMD_BUF_SIZE - cmd_len) {
    g_overflow = true;
    return nullptr;
  }
  uint8_t* at = cmd_buf + cmd_len;
  cmd_len += n;
  return at;
}

int cmd_put(const uint8_t* bytes, uint32_t n) {
  uint8_t* at = cmd_reserve(n);
  if (at == nullptr) return 0;
  if (n != 0) std::memcpy(at, bytes, n);
  return 1;
}

bool cmd_overflowed() { return g_overflow; }

void cmd_pad() {
  while (cmd_len % 4 != 0 && cmd_len < CMD_BUF_SIZE) cmd_buf[cmd_len++] = CMD_PAD_BYTE;
}

int cmd_flushAll() {
  if (drop_broken_batch()) return 0;
  if (cmd_len == 0) return 1;
  const uint32_t n = cmd_len;
  cmd_len = 0;
  if (!plugin_can_write()) return error_transfer();
  if (adapter_plugin.write(adapter_plugin.handle, cmd_buf, static_cast<int>(n)) == 0) {
    platform::log_printf(platform::LOG_ERROR, "adapter write of %u bytes failed", n);
    return error_transfer();
  }
  return 1;
}

int cmd_flush() { return cmd_flushPieces(CMD_PIECE_SIZE); }

int cmd_flushPieces(uint32_t piece_size) {
  if (drop_broken_batch()) return 0;
  if (piece_size == 0) piece_size = CMD_BUF_SIZE;
  const uint32_t n = cmd_len;
  cmd_len = 0;
  for (uint32_t at = 0; at < n; at += piece_size) {
    const uint32_t piece = n - at < piece_size ? n - at : piece_size;
    if (!plugin_can_write()) return error_transfer();
    if (adapter_plugin.write(adapter_plugin.handle, cmd_buf + at, static_cast<int>(piece)) == 0) {
      platform::log_printf(platform::LOG_ERROR, "adapter write of %u bytes failed", piece);
      return error_transfer();
    }
  }
  return 1;
}

int cmd_receive(uint32_t n) {
  cmd_pos = 0;
  cmd_replyLen = 0;
  if (n > CMD_BUF_SIZE) return error_transfer();
  if (n == 0) return 1;
  if (adapter_plugin.handle == nullptr || adapter_plugin.read == nullptr) return error_transfer();
  if (adapter_plugin.read(adapter_plugin.handle, cmd_buf, static_cast<int>(n)) == 0) {
    // The buffer still holds the request: never decode it as a reply.
    platform::log_printf(platform::LOG_ERROR, "adapter read of %u bytes failed", n);
    return error_transfer();
  }
  cmd_replyLen = n;
  return 1;
}

uint32_t cmd_replyLeft() { return cmd_replyLen > cmd_pos ? cmd_replyLen - cmd_pos : 0; }

bool cmd_takeWord(uint32_t* word) {
  if (cmd_replyLeft() < 4) {
    *word = 0xFFFFFFFFu;
    return false;
  }
  const uint8_t* p = cmd_buf + cmd_pos;
  *word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  cmd_pos += 4;
  return true;
}

uint32_t cmd_getWord() {
  uint32_t w;
  cmd_takeWord(&w);
  return w;
}

// --- Core-register lists --------------------------------------------------

const int32_t reglist_default[REGLIST_WORDS + 1] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                                    11, 12, 13, 14, 15, 16, 17, 18, 20, -1};

namespace {
// Place of a selector in the register array, or -1 when it has none.
int reglist_slot(int32_t selector) {
  if (selector >= 0 && selector <= 18) return selector;
  if (selector == 20) return 19;
  return -1;
}
}  // namespace

uint32_t* reglist_pack(uint32_t* out, const uint32_t* regs, const int32_t* selectors) {
  for (; *selectors != -1; ++selectors) {
    const int slot = reglist_slot(*selectors);
    if (slot >= 0) *out++ = regs[slot];
  }
  return out;
}

const uint32_t* reglist_unpack(const uint32_t* in, uint32_t* regs, const int32_t* selectors) {
  for (; *selectors != -1; ++selectors) {
    const int slot = reglist_slot(*selectors);
    if (slot >= 0) regs[slot] = *in++;
  }
  return in;
}

// --- Bit streams ----------------------------------------------------------
// Offsets are full width (no wrap after 2,048 bits) and every access stays
// inside the stream's array.

void bits_put(bit_stream* s, uint8_t value, uint32_t count) {
  if (count == 0) return;
  if (count > 8) count = 8;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t bit = s->bitPos + k;
    if (bit / 8 < s->size && (value >> k) & 1u) s->data[bit / 8] |= uint8_t(1u << (bit % 8));
  }
  s->bitPos += count;
}

void bits_putBytes(bit_stream* s, const uint8_t* bytes, uint32_t bits) {
  for (uint32_t i = 0; bits > 0; ++i) {
    const uint32_t n = bits < 8 ? bits : 8;
    bits_put(s, bytes[i], n);
    bits -= n;
  }
}

uint8_t bits_get(const bit_stream* s, uint32_t offset, uint32_t count) {
  if (count > 8) count = 8;
  uint8_t v = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t bit = offset + k;
    if (bit / 8 < s->size && (s->data[bit / 8] >> (bit % 8)) & 1u) v |= uint8_t(1u << k);
  }
  return v;
}

void bits_getBytes(const bit_stream* s, uint32_t offset, uint32_t bits, uint8_t* out) {
  for (uint32_t i = 0; bits > 0; ++i) {
    const uint32_t n = bits < 8 ? bits : 8;
    out[i] = bits_get(s, offset, n);
    offset += n;
    bits -= n;
  }
}

uint8_t bits_reverse(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

void bits_reverseBytes(uint8_t* buf, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) buf[i] = bits_reverse(buf[i]);
}
