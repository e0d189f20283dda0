// The Mar-Lin adapter end to end: HID reports over zusim's socket.
#include <gtest/gtest.h>

#include "marlin_wire.h"
#include "sim_client.h"

using namespace marlinwire;
using simtest::SimClient;
using simtest::ZusimProcess;

namespace {

Bytes hid_read(SimClient& c, simwire::Status* status = nullptr) {
  simtest::Reply r = c.request(simwire::OP_HID_READ, rec({5000, 65}));
  if (status) *status = r.status;
  return r.data;
}

bool hid_write(SimClient& c, uint8_t seq, const Bytes& payload) {
  return c.request(simwire::OP_HID_WRITE, report(seq, payload)).status == simwire::ST_OK;
}

Bytes exchange(SimClient& c, uint8_t seq, const Bytes& payload) {
  if (!hid_write(c, seq, payload)) return {};
  Bytes r = hid_read(c);
  EXPECT_EQ(seq_of(r), seq);
  EXPECT_FALSE(error_flag(r));
  return payload_of(r);
}

struct MarlinZusim : ::testing::Test {
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--chip", "VC7128"});
    ASSERT_TRUE(zusim.start(args)) << zusim.output();
    ASSERT_TRUE(client.connect(zusim.socket()));
    ASSERT_EQ(client.open(simwire::DEV_HID, 0, 0x0416, 0x511C).status, simwire::ST_OK);
  }
  ZusimProcess zusim;
  SimClient client;
};

TEST_F(MarlinZusim, ReportsRoundTripAndTheAdapterIsHeldByOneConnection) {
  start({});
  simwire::Status st = simwire::ST_OK;
  EXPECT_TRUE(hid_read(client, &st).empty());
  EXPECT_EQ(st, simwire::ST_TIMEOUT) << "no reply waiting: a time-out at once";

  EXPECT_EQ(exchange(client, 19, rec({0xF0, 0}))[0], 0);
  SimClient other;
  ASSERT_TRUE(other.connect(zusim.socket()));
  EXPECT_EQ(other.open(simwire::DEV_HID).status, simwire::ST_ERROR) << "held by the first connection";
  EXPECT_EQ(other.request(simwire::OP_HID_WRITE, report(1, rec({0xF0, 0}))).status, simwire::ST_ERROR);
  EXPECT_EQ(client.open(simwire::DEV_HID, 1).status, simwire::ST_NO_DEVICE) << "one adapter only";

  // An error reply and the error query.
  ASSERT_TRUE(hid_write(client, 20, rec({0x55})));
  Bytes r = hid_read(client);
  EXPECT_TRUE(error_flag(r));
  EXPECT_EQ(word(exchange(client, 21, rec({0xFC})), 0), 13u);

  const std::string json = client.stats();
  EXPECT_GE(simtest::stat(json, "reports_in"), 3);
  EXPECT_EQ(simtest::stat(json, "errors"), 1);
}

TEST_F(MarlinZusim, FlashWrittenThroughTheAdapterSurvivesARestart) {
  const std::string flash = simtest::test_dir() + "/vc7128.bin";
  start({"--flash-file", flash});
  exchange(client, 29, rec({0xA5, 0, 0, 0, 0, 0}));  // flash mode: page rewrites
  ASSERT_TRUE(hid_write(client, 30, rec({0xA0, 0x100, 8})));
  exchange(client, 31, rec({0x11111111, 0x22222222}));
  EXPECT_EQ(exchange(client, 32, rec({0xA1, 0x100, 8})), rec({0x11111111, 0x22222222}));
  client.request(simwire::OP_CLOSE, {});
  EXPECT_EQ(zusim.stop(), 0);

  ZusimProcess again;
  ASSERT_TRUE(again.start({"--chip", "VC7128", "--flash-file", flash}));
  SimClient c;
  ASSERT_TRUE(c.connect(again.socket()));
  ASSERT_EQ(c.open(simwire::DEV_HID).status, simwire::ST_OK);
  EXPECT_EQ(exchange(c, 1, rec({0xA1, 0x100, 8})), rec({0x11111111, 0x22222222}));
}

TEST_F(MarlinZusim, PulledAdapterIsGone) {
  start({"--fault", "pull:2"});
  exchange(client, 5, rec({0xF0, 0}));
  EXPECT_EQ(client.request(simwire::OP_HID_WRITE, report(6, rec({0xF0, 0}))).status, simwire::ST_NO_DEVICE);
}

}  // namespace
