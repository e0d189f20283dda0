#include "fake_adapter.h"

#include <algorithm>
#include <cstring>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/wire/lowlevel_cmd.h"

namespace fake_adapter {
namespace {

state g;
int g_handle_object;

int fake_connect(int, adapter_handle* handle) {
  ++g.connects;
  if (g.fail_connect) {
    if (g.handle_on_failure) *handle = &g_handle_object;
    return 0;
  }
  *handle = &g_handle_object;
  return 1;
}

void fake_disconnect(adapter_handle handle) {
  if (handle != nullptr) ++g.disconnects;
}

int fake_read(adapter_handle handle, uint8_t* buffer, int length) {
  if (handle == nullptr) return 0;
  g.reads.push_back(uint32_t(length));
  if (g.fail_read) return 0;
  bytes r;
  if (!g.replies.empty()) {
    r = g.replies.front();
    g.replies.pop_front();
  } else if (g.reply_fn) {
    r = g.reply_fn(uint32_t(length));
  } else {
    r.assign(size_t(length), 0);
  }
  if (r.size() < size_t(length)) return 0;  // a short read is a failed read
  std::memcpy(buffer, r.data(), size_t(length));
  return 1;
}

int fake_write(adapter_handle handle, const uint8_t* buffer, int length) {
  if (handle == nullptr) return 0;
  if (g.fail_write) return 0;
  g.writes.emplace_back(buffer, buffer + length);
  return 1;
}

int fake_clock(adapter_handle handle, uint32_t hz) {
  if (handle == nullptr || g.fail_clock) return 0;
  g.clock = hz;
  return 1;
}

}  // namespace

state& get() { return g; }

void install() {
  g = state{};
  adapter_plugin = {};
  adapter_plugin.module = nullptr;  // nothing to free: unloading only clears the entry points
  adapter_plugin.connect = fake_connect;
  adapter_plugin.disconnect = fake_disconnect;
  adapter_plugin.read = fake_read;
  adapter_plugin.write = fake_write;
  adapter_plugin.setDbgClock = fake_clock;
}

void install_connected() {
  install();
  adapter_plugin.handle = &g_handle_object;
}

bytes all_written() {
  bytes all;
  for (const bytes& w : g.writes) all.insert(all.end(), w.begin(), w.end());
  return all;
}

bytes mirrored_word(uint32_t value) {
  bytes b(4);
  for (int i = 0; i < 4; ++i) b[size_t(i)] = bits_reverse(uint8_t(value >> (8 * i)));
  return b;
}

bytes jtag_captures(uint32_t length, bool mirrored, uint32_t value, uint8_t ack, uint32_t each, uint32_t before) {
  const uint64_t bits = (uint64_t(value) << 3 | (ack & 7u)) << before;
  bytes r(length);
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t b = uint8_t(bits >> (8 * (i % each)));
    r[i] = mirrored ? bits_reverse(b) : b;
  }
  return r;
}

}  // namespace fake_adapter
