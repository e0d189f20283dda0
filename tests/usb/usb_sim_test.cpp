// The USB transport's simulator client, and the real plug-in and driver over
// it, against a stand-in daemon that records every frame.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "adapters/Rivet/zulink2_api.h"
#include "lowlevel/adapter/adapter_plugin.h"
#include "platform/simwire.h"
#include "platform/simwire_client.h"
#include "platform/usb.h"
#include "tests/usb/fake_simwire.h"
#include "tests/usb/plugin_file.h"

namespace usb = platform::usb;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint16_t kVid = 0x1234, kPid = 0xABCD;

SimReply ok(Bytes payload = {}) { return {simwire::ST_OK, std::move(payload)}; }

TEST(SimClient, FramesAreByteExact) {
  FakeSimDaemon sim("simclient_frames", [](const SimFrame& f) -> SimReply {
    switch (f.op) {
      case simwire::OP_CONTROL: return ok(f.payload[0] & 0x80 ? Bytes{0x02, 0x10} : Bytes{});
      case simwire::OP_BULK_OUT: return ok(le32(3));
      case simwire::OP_BULK_IN: return ok({7, 8});
      default: return ok();
    }
  });
  usb::Status why = usb::USB_ERROR;
  {
    auto dev = usb::open_sim(sim.path().c_str(), kVid, kPid, 2, &why);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(why, usb::USB_OK);
    for (const usb::Endpoint& ep : dev->endpoints()) EXPECT_EQ(ep.type, usb::EP_BULK);

    uint8_t in[2] = {};
    size_t n = 0;
    EXPECT_EQ(dev->control({0x80, 0xD4, 0, 0, 2}, in, 5000, &n), usb::USB_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(in[1] << 8 | in[0], 0x1002);
    uint8_t out[2] = {0xAA, 0xBB};
    EXPECT_EQ(dev->control({0x00, 0xD0, 4, 0, 2}, out, 5000, &n), usb::USB_OK);
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(dev->bulkOut(usb::SIM_BULK_OUT, data, 3, 5000, &n), usb::USB_OK);
    EXPECT_EQ(n, 3u);
    uint8_t buf[4] = {};
    EXPECT_EQ(dev->bulkIn(usb::SIM_BULK_IN, buf, 4, 250, &n), usb::USB_OK);
    EXPECT_EQ(n, 2u);  // fewer than asked: the driver above decides
    EXPECT_EQ(buf[0], 7);
  }
  const auto f = sim.frames();
  ASSERT_EQ(f.size(), 6u);
  const std::pair<uint8_t, Bytes> expected[] = {
      {simwire::OP_OPEN, cat({{simwire::DEV_USB}, le16(kVid), le16(kPid), le32(2)})},
      {simwire::OP_CONTROL, cat({{0x80, 0xD4}, le16(0), le16(0), le16(2), le32(5000)})},
      {simwire::OP_CONTROL, cat({{0x00, 0xD0}, le16(4), le16(0), le16(2), le32(5000), {0xAA, 0xBB}})},
      {simwire::OP_BULK_OUT, cat({{usb::SIM_BULK_OUT}, le32(5000), {1, 2, 3}})},
      {simwire::OP_BULK_IN, cat({{usb::SIM_BULK_IN}, le32(250), le32(4)})},
      {simwire::OP_CLOSE, {}},
  };
  for (size_t i = 0; i < f.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f[i].op, expected[i].first);
    EXPECT_EQ(f[i].payload, expected[i].second);
  }
}

TEST(SimClient, NoDaemonOrNoDeviceIsNotFound) {
  usb::Status why = usb::USB_OK;
  const std::string nowhere = std::string(TARVEX_TEST_TMP) + "/no-such-daemon.sock";
  EXPECT_EQ(usb::open_sim(nowhere.c_str(), kVid, kPid, 0, &why), nullptr);
  EXPECT_EQ(why, usb::USB_NO_DEVICE);

  FakeSimDaemon sim("simclient_nodev", [](const SimFrame&) { return SimReply{simwire::ST_NO_DEVICE, {}}; });
  why = usb::USB_OK;
  EXPECT_EQ(usb::open_sim(sim.path().c_str(), kVid, kPid, 0, &why), nullptr);
  EXPECT_EQ(why, usb::USB_NO_DEVICE);
}

TEST(SimClient, BrokenRepliesFailAndNeverHang) {
  setenv(platform::SimConnection::ENV_MARGIN, "300", 1);  // silence ends after 1 + 300 ms
  struct Case { const char* what; SimReply reply; usb::Status expected; };
  const Case cases[] = {
      {"empty frame", {0, le32(0), false, false, true}, usb::USB_ERROR},
      {"unknown status", {9, {}}, usb::USB_ERROR},
      {"more bytes than asked", ok({1, 2, 3, 4, 5}), usb::USB_ERROR},
      {"hang-up", {0, {}, false, true}, usb::USB_NO_DEVICE},
      {"silence", {0, {}, true}, usb::USB_NO_DEVICE},  // bounded by the time-out plus the margin
      {"modelled time-out", {simwire::ST_TIMEOUT, {}}, usb::USB_TIMEOUT},
      {"pulled adapter", {simwire::ST_NO_DEVICE, {}}, usb::USB_NO_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSimDaemon sim("simclient_broken", [&c](const SimFrame& f) {
      return f.op == simwire::OP_BULK_IN ? c.reply : ok();
    });
    auto dev = usb::open_sim(sim.path().c_str(), kVid, kPid, 0, nullptr);
    ASSERT_NE(dev, nullptr);
    uint8_t buf[4];
    size_t got = 99;
    EXPECT_EQ(dev->bulkIn(usb::SIM_BULK_IN, buf, 4, 1, &got), c.expected);
    EXPECT_EQ(got, 0u);
  }
  unsetenv(platform::SimConnection::ENV_MARGIN);
}

// The daemon answers every request at once in modelled time, so a late reply
// only means a busy machine: it is the reply, not a lost adapter, however
// short the transfer's own time-out.
TEST(SimClient, ALateReplyFromABusyDaemonIsStillTheReply) {
  FakeSimDaemon sim("simclient_busy", [](const SimFrame& f) {
    if (f.op == simwire::OP_BULK_IN) usleep(2'500'000);
    return f.op == simwire::OP_BULK_IN ? ok({1, 2, 3, 4}) : ok();
  });
  auto dev = usb::open_sim(sim.path().c_str(), kVid, kPid, 0, nullptr);
  ASSERT_NE(dev, nullptr);
  uint8_t buf[4] = {};
  size_t got = 0;
  EXPECT_EQ(dev->bulkIn(usb::SIM_BULK_IN, buf, 4, 1, &got), usb::USB_OK);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buf[3], 4);
}

// A loopback adapter: bytes written come back on reads, except the clock packet.
struct Loopback {
  std::deque<uint8_t> in;
  uint32_t clock = 0;
  bool dropLast = false;  // a short reply: one byte fewer than announced
  SimReply operator()(const SimFrame& f) {
    switch (f.op) {
      case simwire::OP_CONTROL:
        if (f.payload[1] == 0xD1) return ok(le16(static_cast<uint16_t>(in.size())));
        if (f.payload[1] == 0xD2) return ok(le16(0));
        return ok();
      case simwire::OP_BULK_OUT: {
        const Bytes data(f.payload.begin() + 5, f.payload.end());
        if (data.size() == 5 && data[0] == 0x81) {
          clock = data[1] | data[2] << 8 | data[3] << 16 | uint32_t{data[4]} << 24;
        } else {
          in.insert(in.end(), data.begin(), data.end());
        }
        return ok(le32(static_cast<uint32_t>(data.size())));
      }
      case simwire::OP_BULK_IN: {
        const uint32_t n = f.payload[5] | f.payload[6] << 8;
        Bytes out;
        while (out.size() < n && !in.empty()) {
          out.push_back(in.front());
          in.pop_front();
        }
        if (dropLast && !out.empty()) out.pop_back();
        return ok(out);
      }
      default: return ok();
    }
  }
};

bool mapped(const char* file) {
  void* h = dlopen((std::string(TARVEX_BIN_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

class PlugInOverSim : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { setenv(simwire::ENV_SOCKET, sim.path().c_str(), 1); }
  void TearDown() override { unsetenv(simwire::ENV_SOCKET); }
  Loopback adapter;
  FakeSimDaemon sim{std::string("plugin_") + GetParam(), [this](const SimFrame& f) { return adapter(f); }};
};

TEST_P(PlugInOverSim, ClockWriteReadRoundTrip) {
  PlugIn p(GetParam());
  ASSERT_TRUE(p.complete()) << dlerror();
  adapter_handle h = nullptr;
  ASSERT_EQ(p.connect(0, &h), 1);
  ASSERT_NE(h, nullptr);

  sim.clear();
  ASSERT_EQ(p.setDbgClock(h, 1000000), 1);
  auto f = sim.frames();
  ASSERT_GE(f.size(), 2u);
  EXPECT_EQ(f[0].op, simwire::OP_BULK_OUT);
  EXPECT_EQ(f[0].payload, cat({{usb::SIM_BULK_OUT}, le32(5000), {0x81, 0x40, 0x42, 0x0F, 0x00}}));
  EXPECT_EQ(f[1].op, simwire::OP_CONTROL);  // the write waits until the adapter consumed it
  EXPECT_EQ(adapter.clock, 1000000u);

  const uint8_t out[] = {0x40, 0x00, 0xA5, 0x5A};
  uint8_t back[4] = {};
  ASSERT_EQ(p.write(h, out, 4), 1);
  ASSERT_EQ(p.read(h, back, 4), 1);
  EXPECT_EQ(Bytes(back, back + 4), Bytes(out, out + 4));
  ASSERT_EQ(p.write(h, out, 4), 1);
  adapter.dropLast = true;
  EXPECT_EQ(p.read(h, back, 4), 0);  // a short reply fails the read

  sim.clear();
  p.disconnect(h);
  f = sim.frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].op, simwire::OP_CLOSE);
}

TEST_P(PlugInOverSim, NullHandlesTouchNothing) {
  PlugIn p(GetParam());
  ASSERT_TRUE(p.complete());
  uint8_t buf[4] = {};
  EXPECT_EQ(p.read(nullptr, buf, 4), 0);
  EXPECT_EQ(p.write(nullptr, buf, 4), 0);
  EXPECT_EQ(p.setDbgClock(nullptr, 1000000), 0);
  p.disconnect(nullptr);
  EXPECT_TRUE(sim.frames().empty());
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, PlugInOverSim, ::testing::Values("IZulinkEx.so", "IRivet.so"));

TEST(PlugInBuilds, EachImportsItsOwnDriverFile) {
  {
    PlugIn p("IRivet.so");
    ASSERT_TRUE(p.complete());
    EXPECT_TRUE(mapped("Rivet.so"));
    EXPECT_FALSE(mapped("ZulinkEx.so"));
  }
  PlugIn p("IZulinkEx.so");
  ASSERT_TRUE(p.complete());
  EXPECT_TRUE(mapped("ZulinkEx.so"));
  EXPECT_FALSE(mapped("Rivet.so"));
}

TEST(PlugInBuilds, DriverExportsItsDecoratedNames) {
  for (const char* file : {"Rivet.so", "ZulinkEx.so"}) {
    SCOPED_TRACE(file);
    void* lib = dlopen((std::string(TARVEX_BIN_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const zulink2_export_name& e : ZULINK2_EXPORTS) {
      EXPECT_NE(dlvsym(lib, e.name, e.version), nullptr) << e.name << "@" << e.version;
    }
    EXPECT_EQ(dlsym(lib, "zulink2_open"), nullptr);  // the driver's own functions stay inside
    dlclose(lib);
  }
}

TEST(PlugInBuilds, NoAdapterAndNoSimulatorIsNotFound) {
  unsetenv(simwire::ENV_SOCKET);
  PlugIn p("IZulinkEx.so");
  ASSERT_TRUE(p.complete());
  adapter_handle h = reinterpret_cast<adapter_handle>(1);
  EXPECT_EQ(p.connect(0, &h), 0);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
