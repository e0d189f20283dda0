#include "lowlevel/firmware/fw_update.h"

#include <cstdio>
#include <string>
#include <vector>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/flash_progress.h"
#include "lowlevel/wire/lowlevel_cmd.h"
#include "lowlevel/adapter/variant.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

constexpr uint8_t IAP_STATUS = 0x8A;
constexpr uint8_t IAP_BOOT = 0x90;
constexpr uint8_t IAP_ERASE = 0x93;
constexpr uint8_t IAP_WRITE = 0x94;
constexpr uint8_t IAP_READ_BACK = 0x95;

constexpr uint32_t STATUS_FAMILY_MASK = 0x000F0000;
constexpr uint32_t STATUS_FAMILY = 0x00020000;
constexpr uint32_t STATUS_MAY_UPDATE = 0x00400000;

constexpr uint32_t PAGE_SIZE = 1024;
constexpr uint32_t WRITE_CHUNK = 1024;
constexpr uint32_t VERIFY_CHUNK = 64;
constexpr uint32_t MAIN_ADDR = 0x0000, MAIN_AREA = 20480;
constexpr uint32_t LOADER_ADDR = 0x5400, LOADER_AREA = 10240;

constexpr uint32_t BOOT_WAIT_MS = 1000;
constexpr int RECONNECT_TRIES = 500;
constexpr uint32_t RECONNECT_GAP_MS = 10;

// What the library's builds differ in.
struct fw_limits {
  int mainBelow;          // versions below this want an update
  int loaderBelow;        // loader versions below this get refreshed
  const char* mainFile;   // below the configuration folder
  const char* loaderFile;
  bool readBackCount32;   // read-back count as u32 (9-byte packet) instead of u8
  bool verifyLoader;
};

constexpr fw_limits limits_default = {0x1000, 0x1000, "\\firmware\\rivet_V1000.bin",
                                      "\\firmware\\rivet_usb_updater_V1000.bin", false, true};
constexpr fw_limits limits_rdi = {0x1003, 0x1001, "\\firmware\\rivet_V1003.bin",
                                  "\\firmware\\rivet_usb_updater_V1001.bin", true, false};

const fw_limits& limits() { return variant_current().kind == VARIANT_RDI ? limits_rdi : limits_default; }

int g_version = 0;

// --- Progress and messages, each callback optional ------------------------------

void p_begin(const flash_progress* p, uint32_t total, const char* title) {
  if (p != nullptr && p->begin != nullptr) p->begin(total, title);
}
void p_step(const flash_progress* p, uint32_t done) {
  if (p != nullptr && p->step != nullptr) p->step(done);
}
void p_failed(const flash_progress* p) {
  if (p != nullptr && p->failed != nullptr) p->failed();
}
void p_done(const flash_progress* p) {
  if (p != nullptr && p->done != nullptr) p->done();
}
void say(fw_message_fn message, const char* text) {
  if (message != nullptr) message(text);
}

// --- Packets ----------------------------------------------------------------

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

int queue_addr_packet(uint8_t op, uint32_t addr) {
  uint8_t* p = cmd_reserve(5);
  if (p == nullptr) return 0;
  p[0] = op;
  put_le32(p + 1, addr);
  return 1;
}

// Send the batch and receive n reply bytes; a failed send or read leaves an
// empty reply, which every caller treats as a failure.
void exchange(uint32_t n) {
  if (!cmd_flush()) {
    cmd_receive(0);
    return;
  }
  cmd_receive(n);
}

uint32_t query_status() {
  const uint8_t op = IAP_STATUS;
  cmd_put(&op, 1);
  exchange(4);
  return cmd_getWord();
}

// The status word that ends an erase, write or read-back: 0 and present.
bool status_ok() {
  uint32_t status;
  return cmd_takeWord(&status) && status == 0;
}

bool status_usable(uint32_t status, int below) {
  return (status & STATUS_FAMILY_MASK) == STATUS_FAMILY && (status & STATUS_MAY_UPDATE) != 0 &&
         int(status & 0xFFFF) < below;
}

const char* title(const char* ice, const char* iap, uint32_t addr) { return addr == MAIN_ADDR ? ice : iap; }

int boot(uint32_t addr) {
  const int queued = queue_addr_packet(IAP_BOOT, addr);
  const int sent = cmd_flush();
  adapter_close();
  return queued && sent;
}

// --- Images -----------------------------------------------------------------

// The file joined to the configuration folder; the table's names use '\'.
std::string image_path(const char* name) {
  std::string path = config_get()->configDir;
  for (const char* c = name; *c != '\0'; ++c) path += (*c == '\\') ? '/' : *c;
  return path;
}

// The image padded with 0xFF to a multiple of 4. False when the file cannot be
// read whole or does not fit its area.
bool load_image(const char* name, uint32_t area, std::vector<uint8_t>& image) {
  const std::string path = image_path(name);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    platform::log_printf(platform::LOG_ERROR, "firmware image %s not found", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t n;
  bool too_big = false;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > area) {
      too_big = true;
      break;
    }
  }
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error || too_big || bytes.empty()) {
    platform::log_printf(platform::LOG_ERROR, "firmware image %s unusable", path.c_str());
    return false;
  }
  const size_t padded = (bytes.size() + 3) & ~size_t(3);
  if (padded > area) return false;
  bytes.resize(padded, 0xFF);
  image = std::move(bytes);
  return true;
}

// The image is read and checked before anything is erased, so a missing or
// oversized file never leaves the adapter without firmware.
int write_image(const char* name, uint32_t addr, uint32_t area, bool verify, const flash_progress* progress) {
  std::vector<uint8_t> image;
  if (!load_image(name, area, image)) return 0;
  if (!rivet_iap_erase(area, addr, progress)) return 0;
  const uint32_t size = uint32_t(image.size());
  if (!rivet_iap_program(addr, size, image.data(), progress)) return 0;
  return verify ? rivet_iap_verify(image.data(), size, addr, progress) : 1;
}

}  // namespace

// --- Version ----------------------------------------------------------------

void rivet_fw_setVersion(int version) { g_version = version; }
int rivet_fw_getVersion() { return g_version; }
int rivet_fw_needUpdate() { return g_version != 0 && g_version < limits().mainBelow; }
void rivet_fw_reset() { g_version = 0; }

// --- Connection ---------------------------------------------------------------

int rivet_iap_open() {
  if (!adapter_loadDll("Rivet")) return 0;
  if (adapter_plugin.connect == nullptr || adapter_plugin.connect(0, &adapter_plugin.handle) == 0 ||
      adapter_plugin.handle == nullptr) {
    adapter_unloadDll();
    return 0;
  }
  cmd_reset();
  return 1;
}

void rivet_iap_close() { adapter_unloadDll(); }

int rivet_iap_reconnect() {
  platform::sleep_ms(BOOT_WAIT_MS);
  if (adapter_plugin.connect == nullptr) return 0;
  for (int i = 0; i < RECONNECT_TRIES; ++i) {
    if (i > 0) platform::sleep_ms(RECONNECT_GAP_MS);
    if (adapter_plugin.connect(0, &adapter_plugin.handle) == 1 && adapter_plugin.handle != nullptr) return 1;
    adapter_close();
  }
  return 0;
}

// --- Passes -----------------------------------------------------------------

int rivet_iap_erase(uint32_t length, uint32_t addr, const flash_progress* progress) {
  p_begin(progress, length, title("Erase ICE...", "Erase IAP...", addr));
  uint32_t done = 0;
  while (done < length) {
    queue_addr_packet(IAP_ERASE, addr);
    exchange(4);
    if (!status_ok()) {
      p_failed(progress);
      return 0;
    }
    addr += PAGE_SIZE;
    done = (length - done <= PAGE_SIZE) ? length : done + PAGE_SIZE;
    p_step(progress, done);
  }
  p_done(progress);
  return 1;
}

int rivet_iap_program(uint32_t addr, uint32_t length, const uint8_t* data, const flash_progress* progress) {
  p_begin(progress, length, title("Program ICE...", "Program IAP...", addr));
  uint32_t done = 0;
  while (done < length) {
    const uint32_t n = (length - done < WRITE_CHUNK) ? length - done : WRITE_CHUNK;
    uint8_t* p = cmd_reserve(9 + n);
    if (p != nullptr) {
      p[0] = IAP_WRITE;
      put_le32(p + 1, addr);
      put_le32(p + 5, n);
      for (uint32_t i = 0; i < n; ++i) p[9 + i] = data[done + i];
    }
    exchange(4);
    if (!status_ok()) {
      p_failed(progress);
      return 0;
    }
    addr += n;
    done += n;
    p_step(progress, done);
  }
  p_done(progress);
  return 1;
}

int rivet_iap_verify(const uint8_t* data, uint32_t length, uint32_t addr, const flash_progress* progress) {
  p_begin(progress, length, title("Verify ICE...", "Verify IAP...", addr));
  const bool count32 = limits().readBackCount32;
  uint32_t done = 0;
  while (done < length) {
    const uint32_t n = (length - done < VERIFY_CHUNK) ? length - done : VERIFY_CHUNK;
    uint8_t* p = cmd_reserve(count32 ? 9 : 6);
    if (p != nullptr) {
      p[0] = IAP_READ_BACK;
      put_le32(p + 1, addr);
      if (count32)
        put_le32(p + 5, n);
      else
        p[5] = uint8_t(n);
    }
    exchange(n + 4);
    bool same = cmd_replyLeft() >= n + 4;
    for (uint32_t i = 0; same && i < n; ++i) same = cmd_buf[cmd_pos + i] == data[done + i];
    if (same) {
      cmd_pos += n;
      same = status_ok();
    }
    if (!same) {
      p_failed(progress);
      return 0;
    }
    addr += n;
    done += n;
    p_step(progress, done);
  }
  p_done(progress);
  return 1;
}

int rivet_fw_writeMain(const flash_progress* progress) {
  return write_image(limits().mainFile, MAIN_ADDR, MAIN_AREA, true, progress);
}

int rivet_fw_writeUpdater(const flash_progress* progress) {
  return write_image(limits().loaderFile, LOADER_ADDR, LOADER_AREA, limits().verifyLoader, progress);
}

// --- The update ---------------------------------------------------------------

int rivet_fw_update(const flash_progress* progress, fw_message_fn message) {
  // One adapter binding serves the library: an update must not bind over a
  // debug connection's plug-in.
  if (adapter_plugin.module != nullptr || adapter_plugin.handle != nullptr) return 0;
  if (!rivet_iap_open()) return 0;
  const fw_limits& lim = limits();
  if (!status_usable(query_status(), lim.mainBelow)) {
    rivet_iap_close();
    return 0;
  }
  boot(LOADER_ADDR);
  say(message, "Waiting to boot to IAP...");
  if (!rivet_iap_reconnect()) {
    say(message, "Failed boot to IAP.");
    adapter_unloadDll();
    return 0;
  }
  // The loader must answer as this adapter family before anything is erased.
  const uint32_t w2 = query_status();
  if ((w2 & STATUS_FAMILY_MASK) != STATUS_FAMILY) {
    rivet_iap_close();
    return 0;
  }
  const bool refresh_loader = (w2 & STATUS_MAY_UPDATE) != 0 && int(w2 & 0xFFFF) < lim.loaderBelow;
  if (!rivet_fw_writeMain(progress)) {
    rivet_iap_close();
    return 0;
  }
  boot(MAIN_ADDR);
  say(message, "Wating to boot back to ICE...");
  if (!rivet_iap_reconnect()) {
    rivet_iap_close();
    return 0;
  }
  if (refresh_loader && !rivet_fw_writeUpdater(progress)) {
    rivet_iap_close();
    return 0;
  }
  rivet_iap_close();
  return 1;
}

const fw_update rivet_fw_table = {
    rivet_fw_setVersion,
    rivet_fw_getVersion,
    rivet_fw_needUpdate,
    rivet_fw_update,
};
