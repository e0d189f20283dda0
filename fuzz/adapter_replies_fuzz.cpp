// The host side of the adapter replies: zuflash's whole main runs in this
// process over the ZulinkEx USB driver or the partner plug-in, against the
// simulator's adapter and chip, with faults injected at the transport seam
// (the USB device and the HID device the drivers open). Whatever the faults,
// exit 0 means the flash holds what the command promised.
//
// Input: byte 0 chooses the command (bits 0-1: program, verify, erase,
// blankcheck), the adapter (bit 2: ZulinkEx or Mar-Lin), program's verify
// (bit 3) and erase mode (bit 4), and whether the flash starts off one byte
// from what the command expects (bit 5); byte 1 % 5 is the number of faults,
// each 4 bytes (u16 transfer number, kind, parameter); the rest is the image
// (at most 2 KB).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapters/Rivet/zulink2.h"
#include "fuzz_support.h"
#include "lowlevel/adapter/adapter_plugin.h"
#include "lowlevel/bridges/plugin_flash_port.h"
#include "marlin/imarlin.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/hid.h"
#include "platform/usb.h"
#include "simulator.h"


int zuflash_main(int argc, char* argv[]);
int launch_gui() { return 0; }

namespace {

enum Command { PROGRAM = 0, VERIFY = 1, ERASE = 2, BLANKCHECK = 3 };

enum FaultKind : uint8_t {
  OUT_FAILS,     // a write is not delivered and fails
  IN_TIMEOUT,    // a read times out; the reply stays queued
  IN_LOST,       // a read fails and its reply is gone
  IN_SHORT,      // a read delivers one byte fewer
  CONTROL_FAILS, // a control request fails (USB only)
  PULL,          // the adapter is gone from here on
  WAIT_STORM,    // the debug port answers WAIT for `param` accesses (simulated target)
  STICKY,        // the next bus access fails
  NEVER_HALT,    // the core stops halting
  KIND_COUNT,
};

struct Fault {
  uint32_t at;
  FaultKind kind;
  uint8_t param;
};

struct Plan {
  Command command = PROGRAM;
  bool marlin = false, verify = false, eraseAll = false, offByOne = false;
  std::vector<Fault> faults;
  std::vector<uint8_t> image;
};

Plan decode(const uint8_t* data, size_t size) {
  Plan p;
  if (size < 2) return p;
  p.command = Command(data[0] & 3);
  p.marlin = data[0] & 4;
  p.verify = data[0] & 8;
  p.eraseAll = data[0] & 16;
  p.offByOne = data[0] & 32;
  size_t pos = 2;
  for (unsigned n = data[1] % 5; n > 0 && pos + 4 <= size; --n, pos += 4)
    p.faults.push_back({uint32_t(data[pos] | data[pos + 1] << 8), FaultKind(data[pos + 2] % KIND_COUNT),
                        data[pos + 3]});
  p.image.assign(data + pos, data + std::min(size, pos + 2048));
  return p;
}

// --- The transport seam -------------------------------------------------------

std::unique_ptr<zusim::Simulator> g_sim;
const Plan* g_plan = nullptr;
uint32_t g_transfers = 0;
bool g_pulled = false;

// The fault that strikes this transfer, if any. Target faults are set here too.
const Fault* strike() {
  const uint32_t n = g_transfers++;
  for (const Fault& f : g_plan->faults) {
    if (f.at != n) continue;
    switch (f.kind) {
      case PULL: g_pulled = true; return nullptr;
      case WAIT_STORM: g_sim->target().faults().wait_storm = f.param + 1; return nullptr;
      case STICKY: g_sim->target().faults().sticky_error = true; return nullptr;
      case NEVER_HALT: g_sim->target().faults().never_halt = true; return nullptr;
      default: return &f;
    }
  }
  return nullptr;
}

void time_passes(uint32_t ms) { platform::clock().sleep_us(uint64_t{ms} * 1000); }

using platform::usb::Status;
using sim::zulinkex::UsbDevice;

Status usb_status(UsbDevice::Result r) {
  switch (r) {
    case UsbDevice::Result::Ok: return platform::usb::USB_OK;
    case UsbDevice::Result::Timeout: return platform::usb::USB_TIMEOUT;
    case UsbDevice::Result::Gone: return platform::usb::USB_NO_DEVICE;
    case UsbDevice::Result::Stall: return platform::usb::USB_ERROR;
  }
  return platform::usb::USB_ERROR;
}

class FuzzUsb final : public platform::usb::Device {
 public:
  uint8_t speed() override { return 2; }
  std::vector<platform::usb::Endpoint> endpoints() override {
    using namespace platform::usb;
    return {{SIM_BULK_OUT, EP_BULK, SIM_MAX_PACKET, 0}, {SIM_BULK_IN, EP_BULK, SIM_MAX_PACKET, 0}};
  }
  Status control(const platform::usb::Setup& s, uint8_t* data, uint32_t timeoutMs, size_t* transferred) override {
    if (transferred != nullptr) *transferred = 0;
    const Fault* f = strike();
    if (g_pulled) return platform::usb::USB_NO_DEVICE;
    if (f != nullptr && f->kind == CONTROL_FAILS) return platform::usb::USB_ERROR;
    const bool in = (s.requestType & 0x80) != 0;
    std::vector<uint8_t> reply;
    const std::span<const uint8_t> out = in ? std::span<const uint8_t>() : std::span<const uint8_t>(data, s.length);
    const UsbDevice::Result r =
        g_sim->usb().control({s.requestType, s.request, s.value, s.index, s.length}, out, reply);
    if (r != UsbDevice::Result::Gone) g_sim->usb_transfer(false, false);
    if (r == UsbDevice::Result::Timeout) time_passes(timeoutMs);
    if (r != UsbDevice::Result::Ok) return usb_status(r);
    if (in) {
      if (reply.size() > s.length) return platform::usb::USB_ERROR;
      std::memcpy(data, reply.data(), reply.size());
    }
    if (transferred != nullptr) *transferred = in ? reply.size() : s.length;
    return platform::usb::USB_OK;
  }
  Status bulkOut(uint8_t, const uint8_t* data, size_t length, uint32_t timeoutMs, size_t* done) override {
    if (done != nullptr) *done = 0;
    const Fault* f = strike();
    if (g_pulled) return platform::usb::USB_NO_DEVICE;
    if (f != nullptr && f->kind == OUT_FAILS) {
      time_passes(timeoutMs);
      return platform::usb::USB_TIMEOUT;
    }
    uint32_t accepted = 0;
    const UsbDevice::Result r = g_sim->usb().bulk_out(std::span<const uint8_t>(data, length), accepted);
    if (r == UsbDevice::Result::Ok) g_sim->usb_transfer(true, false);
    if (done != nullptr && r == UsbDevice::Result::Ok) *done = accepted;
    return usb_status(r);
  }
  Status bulkIn(uint8_t, uint8_t* data, size_t length, uint32_t timeoutMs, size_t* got) override {
    if (got != nullptr) *got = 0;
    const Fault* f = strike();
    if (g_pulled) return platform::usb::USB_NO_DEVICE;
    if (f != nullptr && f->kind == IN_TIMEOUT) {
      time_passes(timeoutMs);
      return platform::usb::USB_TIMEOUT;
    }
    std::vector<uint8_t> reply;
    const UsbDevice::Result r = g_sim->usb().bulk_in(length, reply);
    if (r != UsbDevice::Result::Gone) g_sim->usb_transfer(false, r == UsbDevice::Result::Ok);
    if (r == UsbDevice::Result::Timeout) time_passes(timeoutMs);
    if (r != UsbDevice::Result::Ok) return usb_status(r);
    if (f != nullptr && f->kind == IN_LOST) return platform::usb::USB_ERROR;
    if (f != nullptr && f->kind == IN_SHORT && !reply.empty()) reply.pop_back();
    if (reply.size() > length) return platform::usb::USB_ERROR;
    std::memcpy(data, reply.data(), reply.size());
    if (got != nullptr) *got = reply.size();
    return platform::usb::USB_OK;
  }
};

std::unique_ptr<platform::usb::Device> open_usb(uint16_t, uint16_t, unsigned index, Status* why) {
  if (g_sim == nullptr || index != 0 || g_sim->target().chip().flash_ctrl == sim::FlashCtrlKind::Isp ||
      g_sim->usb().open() != UsbDevice::Result::Ok) {
    if (why != nullptr) *why = platform::usb::USB_NO_DEVICE;
    return nullptr;
  }
  if (why != nullptr) *why = platform::usb::USB_OK;
  return std::make_unique<FuzzUsb>();
}

using MarlinResult = sim::marlin::Adapter::Result;

class FuzzHid final : public platform::hid::Device {
 public:
  ~FuzzHid() override {
    if (g_sim != nullptr) g_sim->marlin().close();
  }
  bool write(const uint8_t* report, size_t length, size_t* sent, uint32_t timeoutMs) override {
    if (sent != nullptr) *sent = 0;
    const Fault* f = strike();
    if (g_pulled || length == 0) return false;
    if (f != nullptr && f->kind == OUT_FAILS) {
      time_passes(timeoutMs);
      return false;
    }
    const MarlinResult r = g_sim->marlin().write_report(std::span<const uint8_t>(report, length));
    if (r != MarlinResult::Gone && r != MarlinResult::Malformed) g_sim->hid_transfer();
    if (r != MarlinResult::Ok) return false;
    if (sent != nullptr) *sent = length;
    return true;
  }
  bool read(uint8_t* report, size_t length, size_t* got, uint32_t timeoutMs) override {
    if (got != nullptr) *got = 0;
    const Fault* f = strike();
    if (g_pulled || length == 0) return false;
    if (f != nullptr && f->kind == IN_TIMEOUT) {
      time_passes(timeoutMs);
      return false;
    }
    std::vector<uint8_t> reply;
    const MarlinResult r = g_sim->marlin().read_report(reply);
    if (r != MarlinResult::Gone && r != MarlinResult::Malformed) g_sim->hid_transfer();
    if (r == MarlinResult::Timeout) time_passes(timeoutMs);
    if (r != MarlinResult::Ok || reply.empty()) return false;
    if (f != nullptr && f->kind == IN_LOST) return false;
    if (f != nullptr && f->kind == IN_SHORT) reply.pop_back();
    if (reply.empty() || reply.size() > length) return false;
    std::memcpy(report, reply.data(), reply.size());
    if (got != nullptr) *got = reply.size();
    return true;
  }
};

std::unique_ptr<platform::hid::Device> open_hid(uint16_t, uint16_t) {
  if (g_sim == nullptr || g_sim->target().chip().flash_ctrl != sim::FlashCtrlKind::Isp ||
      g_sim->marlin().open() != MarlinResult::Ok)
    return nullptr;
  return std::make_unique<FuzzHid>();
}

// --- The plug-ins, linked into this program ----------------------------------

// The ZulinkEx adapter plug-in's five entry points over the USB driver.
int zx_connect(int index, adapter_handle* handle) { return zulink2_open(index, handle); }
void zx_disconnect(adapter_handle handle) {
  if (handle != nullptr) zulink2_close(handle);
}
int zx_read(adapter_handle handle, uint8_t* buffer, int length) {
  return handle != nullptr ? zulink2_read(handle, buffer, length) : 0;
}
int zx_write(adapter_handle handle, const uint8_t* buffer, int length) {
  return handle != nullptr ? zulink2_write(handle, buffer, length) : 0;
}
int zx_setDbgClock(adapter_handle handle, uint32_t clock) {
  if (handle == nullptr) return 0;
  const uint8_t packet[5] = {0x81, uint8_t(clock), uint8_t(clock >> 8), uint8_t(clock >> 16), uint8_t(clock >> 24)};
  return zulink2_write(handle, packet, sizeof packet);
}

int g_zulinkex_lib, g_marlin_lib;

platform::LibHandle lib_open(const std::string& path) {
  const auto ends = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
  };
  if (ends("/IZulinkEx.so")) return &g_zulinkex_lib;
  if (ends("/IMarlin.so")) return &g_marlin_lib;
  return nullptr;
}

void* lib_symbol(platform::LibHandle lib, const char* name) {
  const std::string n = name;
  if (lib == &g_zulinkex_lib) {
    if (n == ADAPTER_EXPORT_CONNECT) return reinterpret_cast<void*>(zx_connect);
    if (n == ADAPTER_EXPORT_DISCONNECT) return reinterpret_cast<void*>(zx_disconnect);
    if (n == ADAPTER_EXPORT_READ) return reinterpret_cast<void*>(zx_read);
    if (n == ADAPTER_EXPORT_WRITE) return reinterpret_cast<void*>(zx_write);
    if (n == ADAPTER_EXPORT_SET_DBG_CLOCK) return reinterpret_cast<void*>(zx_setDbgClock);
  }
  if (lib == &g_marlin_lib) {
    if (n == PLUGIN_EXPORT_GET_UPLEVEL) return reinterpret_cast<void*>(getUplevel);
    if (n == PLUGIN_EXPORT_GET_FLASH_PORT) return reinterpret_cast<void*>(getFlashPort);
  }
  return nullptr;
}

void lib_close(platform::LibHandle) {}

const platform::DlHooks kLibraries = {lib_open, lib_symbol, lib_close};

// --- One run --------------------------------------------------------------------

struct ChipInfo {
  const char* name;
  uint32_t flashSize;
};

int run_zuflash(std::vector<std::string> args) {
  args.insert(args.begin(), "zuflash");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return zuflash_main(static_cast<int>(argv.size()) - 1, argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  static platform::ManualClock clock;
  platform::set_clock(&clock);
  platform::set_dl_hooks(&kLibraries);
  platform::usb::set_opener(open_usb);
  platform::hid::set_opener(open_hid);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Plan plan = decode(data, size);
  if (plan.image.empty()) return 0;
  const ChipInfo chip = plan.marlin ? ChipInfo{"VC7128", 0x20000} : ChipInfo{"LM3S6432", 0x18000};

  // The image as zuflash places a binary: padded with 0xFF to whole words.
  std::vector<uint8_t> image = plan.image;
  image.resize((image.size() + 3) & ~size_t{3}, 0xFF);

  // What the flash holds before the command.
  std::vector<uint8_t> before(chip.flashSize, 0xFF);
  const size_t marked = (plan.image[0] * 4u) % image.size();
  switch (plan.command) {
    case PROGRAM:
      for (size_t i = 0; i < 0x1000; ++i) before[i] = uint8_t(0xA5 ^ i);
      break;
    case VERIFY:
      std::copy(image.begin(), image.end(), before.begin());
      if (plan.offByOne) before[marked] ^= 0x01;
      break;
    case ERASE:
      for (size_t i = 0; i < before.size(); i += 0x400) before[i] = 0x00;
      break;
    case BLANKCHECK:
      if (plan.offByOne) before[marked] = 0xFE;
      break;
  }
  const std::string flashFile = fuzz::write_file("flash.bin", before.data(), before.size());
  const std::string imageFile = fuzz::write_file("image.bin", plan.image.data(), plan.image.size());

  zusim::Options o;
  o.chip = chip.name;
  o.flash_file = flashFile;
  g_sim = std::make_unique<zusim::Simulator>(o);
  g_plan = &plan;
  g_transfers = 0;
  g_pulled = false;

  std::vector<std::string> args;
  switch (plan.command) {
    case PROGRAM:
      args = {"program", chip.name, imageFile, "-v", plan.verify ? "true" : "false", "-e",
              plan.eraseAll ? "all" : "affected", "-r", "false"};
      break;
    case VERIFY: args = {"verify", chip.name, imageFile}; break;
    case ERASE: args = {"erase", chip.name, "-e", "all"}; break;
    case BLANKCHECK: args = {"blankcheck", chip.name}; break;
  }
  args.push_back("-a");
  args.push_back(plan.marlin ? "Mar-Lin" : "ZulinkEx");
  const int exitCode = run_zuflash(args);
  if (std::getenv("FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "exit %d after %u transfers\n", exitCode, g_transfers);

  // What the flash holds now, read from the chip model (not through the adapter).
  std::vector<uint8_t> after(chip.flashSize);
  for (uint32_t a = 0; a < chip.flashSize; a += 4) {
    uint32_t w = 0;
    g_sim->target().mem_read(a, 4, w);
    std::memcpy(&after[a], &w, 4);
  }
  g_sim.reset();
  g_plan = nullptr;

  if (plan.faults.empty() && !(plan.offByOne && (plan.command == VERIFY || plan.command == BLANKCHECK)))
    FUZZ_CHECK(exitCode == 0);
  if (exitCode != 0) return 0;
  switch (plan.command) {
    case PROGRAM:
    case VERIFY:
      FUZZ_CHECK(std::equal(image.begin(), image.end(), after.begin()));
      break;
    case ERASE:
    case BLANKCHECK:
      FUZZ_CHECK(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0xFF; }));
      break;
  }
  return 0;
}
