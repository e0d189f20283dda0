// The zusim daemon end to end: a real process, spoken to over its socket.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sim_client.h"
#include "zulinkex_wire.h"

using simtest::Bytes;
using simtest::SimClient;
using simtest::ZusimProcess;

namespace {

constexpr uint8_t kIn = 0x80, kOut = 0x00;
constexpr uint8_t READ_LEN = 0xD0, RX_AVAILABLE = 0xD1, TX_PENDING = 0xD2, FW_VERSION = 0xD4,
                  FW_ERASE = 0xD5;
const Bytes kOpenSwd{0x86, 0x01, 0x87, 0x00, 0x80, 0x00};

std::string zusim_path() { return std::string(TARVEX_BIN_DIR) + "/zusim"; }

uint32_t le32(const Bytes& b, size_t at = 0) {
  return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// SWD open, IDCODE read (4 reply bytes), power-up.
Bytes swd_powered() {
  return wire::cat({kOpenSwd, {0x40, 0x00}, wire::swd_write(false, 0x4, 0x50000000)});
}
bool power_up(SimClient& c) {
  Bytes r = c.exchange(swd_powered(), 4);
  return r.size() == 4 && wire::swd_word(r.data()) == 0x1BA01477;
}
Bytes swd_write_word(uint32_t addr, uint32_t value) {
  return wire::cat({wire::swd_write(false, 0x8, 0), wire::swd_write(true, 0x0, 0xA2000002),
                    wire::swd_write(true, 0x4, addr), wire::swd_write(true, 0xC, value)});
}
Bytes swd_read_word(uint32_t addr) {
  return wire::cat({wire::swd_write(false, 0x8, 0), wire::swd_write(true, 0x0, 0xA2000002),
                    wire::swd_write(true, 0x4, addr), {0x40, 0x0D, 0x40, 0x0D}});
}
// A daemon, and a client that has the adapter open.
struct Session {
  bool start(const std::vector<std::string>& args) {
    return zusim.start(args) && client.connect(zusim.socket()) &&
           client.open().status == simwire::ST_OK;
  }
  ZusimProcess zusim;
  SimClient client;
};

// The word read by swd_read_word's reply (its second word).
uint32_t read_word(SimClient& c, uint32_t addr) {
  Bytes r = c.exchange(swd_read_word(addr), 8);
  return r.size() == 8 ? wire::swd_word(&r[4]) : 0xDEADBEEF;
}

}  // namespace

TEST(ZusimCommandLine, HelpListsEveryOptionAndBadOptionsFail) {
  std::string out;
  ASSERT_EQ(simtest::run_program({zusim_path(), "--help"}, 10, out), 0);
  for (const char* opt : {"--chip", "--core", "--jtag-chain", "--unaligned-trap", "--socket", "--flash-file",
                          "--remote-bitbang", "--latency-us", "--stats", "--fault", "no-reply",
                          "short-reply", "wait-storm", "sticky-error", "never-halt", "pull"})
    EXPECT_NE(out.find(opt), std::string::npos) << opt;
  // Every chip by name, the partner's adapter, and how its faults count; the
  // text read with its line breaks and indents as single blanks.
  std::string flat;
  for (char c : out) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank) flat += c;
    else if (!flat.empty() && flat.back() != ' ') flat += ' ';
  }
  for (const char* text : {"LM3S1435", "LM3S6422", "LM3S6432", "VC7128", "RB3064", "CORTEX-M", "Mar-Lin adapter (HID)",
                           "the counts are reports, not USB transfers", "a read that finds no reply waiting counts too"})
    EXPECT_NE(flat.find(text), std::string::npos) << text;

  const std::vector<std::vector<std::string>> bad{
      {"--socket", "x", "--bogus"},
      {"--socket", "x", "--jtag-chain", "dp,dp"},
      {"--socket", "x", "--jtag-chain", "1:0x1,dp"},
      {"--socket", "x", "--jtag-chain", "dp:0x4BA00476"},       // IDCODE bit 0 clear
      {"--socket", "x", "--jtag-chain", "5:0x06413040,dp"},
      {"--socket", "x", "--fault", "melt"},
      {"--socket", "x", "--core", "m4"},
      {"--socket", "x", "--latency-us"},
  };
  for (const auto& args : bad) {
    std::vector<std::string> argv{zusim_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string text;
    EXPECT_EQ(simtest::run_program(argv, 10, text), 2) << args.back();
  }
  std::string text;
  EXPECT_EQ(simtest::run_program({zusim_path(), "--socket", simtest::test_dir() + "/s", "--chip", "NOPE"},
                                 10, text),
            1);
  EXPECT_NE(text.find("zusim:"), std::string::npos);
}

TEST(ZusimDevice, OpenIsExclusiveAndOnlyIndexZeroExists) {
  ZusimProcess zusim;
  ASSERT_TRUE(zusim.start({"--chip", "LM3S6432"})) << zusim.output();
  SimClient a, b;
  ASSERT_TRUE(a.connect(zusim.socket()));
  ASSERT_TRUE(b.connect(zusim.socket()));
  EXPECT_EQ(a.bulk_out({0x8A}).status, simwire::ST_ERROR) << "not opened";
  EXPECT_EQ(a.open(simwire::DEV_USB, 1).status, simwire::ST_NO_DEVICE);
  EXPECT_EQ(a.open(simwire::DEV_HID).status, simwire::ST_NO_DEVICE);
  EXPECT_EQ(a.open().status, simwire::ST_OK);
  EXPECT_EQ(b.open().status, simwire::ST_ERROR) << "held by another connection";
  EXPECT_EQ(a.request(simwire::OP_CLOSE, {}).status, simwire::ST_OK);
  EXPECT_EQ(b.open().status, simwire::ST_OK);
  EXPECT_EQ(b.request(0x7F, {}).status, simwire::ST_ERROR);
  // A frame longer than the protocol allows ends that connection (and frees the
  // adapter it held); the daemon goes on serving the others.
  EXPECT_TRUE(b.send_raw({0xFF, 0xFF, 0xFF, 0x7F, simwire::OP_STATS}));
  EXPECT_TRUE(b.wait_closed());
  EXPECT_EQ(a.open().status, simwire::ST_OK);
  EXPECT_EQ(zusim.stop(), 0);
}

// --core picks the core where the chip leaves it open: the SW-DP answers with
// that core's IDCODE.
TEST(ZusimCommandLine, CoreChoiceShowsInTheDebugPort) {
  for (auto [core, idcode] : {std::pair{"m0", 0x0BB11477u}, std::pair{"m3", 0x1BA01477u}}) {
    SCOPED_TRACE(core);
    Session s;
    ASSERT_TRUE(s.start({"--chip", "Cortex-M", "--core", core})) << s.zusim.output();
    Bytes r = s.client.exchange(swd_powered(), 4);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(wire::swd_word(r.data()), idcode);
  }
}

TEST(ZusimDevice, ControlRequests) {
  Session s;
  ASSERT_TRUE(s.start({})) << s.zusim.output();
  SimClient& c = s.client;
  ASSERT_EQ(c.bulk_out(wire::cat({kOpenSwd, {0x8A}})).status, simwire::ST_OK);
  struct Case {
    const char* what;
    uint8_t type, req;
    uint16_t value, index, length;
    Bytes data;
    simwire::Status status;
    Bytes reply;
  };
  const Case cases[] = {
      {"RX_AVAILABLE", kIn, RX_AVAILABLE, 0, 0, 2, {}, simwire::ST_OK, {4, 0}},
      {"TX_PENDING", kIn, TX_PENDING, 0, 0, 2, {}, simwire::ST_OK, {0, 0}},
      {"FW_VERSION", kIn, FW_VERSION, 0, 0, 2, {}, simwire::ST_OK, {0x10, 0x02}},
      {"READ_LEN", kOut, READ_LEN, 4, 0, 2, {0, 0}, simwire::ST_OK, {}},
      {"vendor-type bits", 0xC0, RX_AVAILABLE, 0, 0, 2, {}, simwire::ST_ERROR, {}},
      {"wrong direction", kIn, READ_LEN, 4, 0, 2, {}, simwire::ST_ERROR, {}},
      {"wLength 3", kIn, FW_VERSION, 0, 0, 3, {}, simwire::ST_ERROR, {}},
      {"wIndex 1", kIn, FW_VERSION, 0, 1, 2, {}, simwire::ST_ERROR, {}},
      {"unknown request", kIn, 0xD3, 0, 0, 2, {}, simwire::ST_ERROR, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    simtest::Reply r = c.control(k.type, k.req, k.value, k.index, k.length, k.data);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.data, k.reply);
  }
  simtest::Reply in = c.bulk_in(4);
  EXPECT_EQ(in.data, (Bytes{0x00, 0x00, 0x10, 0x00}));
  EXPECT_EQ(c.bulk_in(4).status, simwire::ST_TIMEOUT) << "nothing more to read";

  // An erased adapter reports version 0xFFFF and runs no more packets.
  EXPECT_EQ(c.control(kOut, FW_ERASE, 0, 0, 2, {0, 0}).status, simwire::ST_OK);
  EXPECT_EQ(c.control(kIn, FW_VERSION, 0).data, (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(c.bulk_out({0x8A}).status, simwire::ST_OK);
  EXPECT_EQ(c.control(kIn, RX_AVAILABLE, 0).data, (Bytes{0, 0}));
}

TEST(ZusimDevice, StatisticsCountTrafficAndAreWrittenAtExit) {
  const std::string stats_path = simtest::test_dir() + "/stats.json";
  Session s;
  ASSERT_TRUE(s.start({"--stats", stats_path, "--latency-us", "250"})) << s.zusim.output();
  SimClient& c = s.client;
  ASSERT_EQ(c.exchange(wire::cat({swd_powered(), {0x8A}}), 8).size(), 8u);
  ASSERT_EQ(c.exchange(swd_write_word(0x20000000, 7), 0).size(), 0u);
  EXPECT_EQ(read_word(c, 0x20000000), 7u);
  std::string st = c.stats();
  EXPECT_EQ(simtest::stat(st, "bulk_out"), 3);
  EXPECT_EQ(simtest::stat(st, "bulk_in"), 2);
  EXPECT_EQ(simtest::stat(st, "round_trips"), 2);
  EXPECT_EQ(simtest::stat(st, "control"), 4);
  EXPECT_EQ(simtest::stat(st, "transfers"), 9);
  EXPECT_EQ(simtest::stat(st, "bytes_in"), 16);
  EXPECT_EQ(simtest::stat(st, "read_len"), 8) << "the latest READ_LEN announced 8 bytes";
  EXPECT_EQ(simtest::stat(st, "modelled_link_us"), 9 * 250);
  // Each control transfer moves its 8-byte setup packet; the two RX_AVAILABLE
  // queries bring 2 bytes each back, the READ_LEN announcements none.
  EXPECT_GE(simtest::stat(st, "control_bytes_out"), 4 * 8);
  EXPECT_EQ(simtest::stat(st, "control_bytes_in"), 2 * 2);
  EXPECT_GE(simtest::stat(st, "modelled_time_us"), 9 * 250) << "the link's time and the target's own";
  EXPECT_GT(simtest::stat(st, "dp_transactions"), 10);
  EXPECT_EQ(simtest::stat(st, "protocol_errors"), 0);
  for (const char* key : {"instructions", "flash_ops", "flash_busy_us", "swd_waits"})
    EXPECT_GE(simtest::stat(st, key), 0) << key;
  EXPECT_EQ(s.zusim.stop(), 0);
  std::string at_exit = read_file(stats_path);
  EXPECT_EQ(simtest::stat(at_exit, "bulk_out"), 3) << at_exit;
}

TEST(ZusimFaults, TransportFaults) {
  {  // pulled after two bulk transfers
    Session s;
    ASSERT_TRUE(s.start({"--fault", "pull:2"})) << s.zusim.output();
    SimClient& c = s.client;
    EXPECT_EQ(c.bulk_out(wire::cat({kOpenSwd, {0x8A}})).status, simwire::ST_OK);
    EXPECT_EQ(c.bulk_in(4).status, simwire::ST_OK);
    EXPECT_EQ(c.bulk_out({0x8A}).status, simwire::ST_NO_DEVICE);
    EXPECT_EQ(c.control(kIn, FW_VERSION, 0).status, simwire::ST_NO_DEVICE);
    EXPECT_EQ(c.open().status, simwire::ST_NO_DEVICE);
    EXPECT_NE(c.stats().find("\"pulled\": true"), std::string::npos);
  }
  {  // one short reply, then whole ones again
    Session s;
    ASSERT_TRUE(s.start({"--fault", "short-reply:1"})) << s.zusim.output();
    SimClient& c = s.client;
    ASSERT_EQ(c.bulk_out(wire::cat({kOpenSwd, {0x8A}})).status, simwire::ST_OK);
    EXPECT_EQ(c.bulk_in(4).data.size(), 3u);
    EXPECT_EQ(c.exchange({0x8A}, 4), (Bytes{0x00, 0x00, 0x10, 0x00}));
  }
  {  // the replies of one bulk OUT are lost
    Session s;
    ASSERT_TRUE(s.start({"--fault", "no-reply"})) << s.zusim.output();
    SimClient& c = s.client;
    ASSERT_EQ(c.bulk_out(wire::cat({kOpenSwd, {0x8A}})).status, simwire::ST_OK);
    EXPECT_EQ(c.control(kIn, RX_AVAILABLE, 0).data, (Bytes{0, 0}));
    EXPECT_EQ(c.bulk_in(4).status, simwire::ST_TIMEOUT);
    EXPECT_EQ(c.exchange({0x8A}, 4), (Bytes{0x00, 0x00, 0x10, 0x00}));
  }
}

TEST(ZusimFaults, TargetFaults) {
  {  // a WAIT storm longer than the adapter's retries: the read fails visibly
    Session s;
    ASSERT_TRUE(s.start({"--fault", "wait-storm:500"})) << s.zusim.output();
    SimClient& c = s.client;
    ASSERT_TRUE(power_up(c));
    Bytes r = c.exchange(wire::cat({swd_read_word(0x20000000), {0x8A}}), 12);
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(le32(r, 8), 0x00110000u);
    EXPECT_GT(simtest::stat(c.stats(), "swd_waits"), 64);
  }
  {  // a sticky error: STICKYERR shows in CTRL/STAT
    Session s;
    ASSERT_TRUE(s.start({"--fault", "sticky-error"})) << s.zusim.output();
    SimClient& c = s.client;
    ASSERT_TRUE(power_up(c));
    c.exchange(swd_read_word(0x20000000), 8);
    Bytes r = c.exchange({0x40, 0x04}, 4);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_NE(wire::swd_word(r.data()) & 0x20u, 0u) << "STICKYERR";
  }
  {  // a core that never halts
    Session s;
    ASSERT_TRUE(s.start({"--fault", "never-halt"})) << s.zusim.output();
    SimClient& c = s.client;
    ASSERT_TRUE(power_up(c));
    c.exchange(swd_write_word(0xE000EDF0, 0xA05F0003), 0);
    EXPECT_EQ(read_word(c, 0xE000EDF0) & 0x00020000u, 0u) << "S_HALT stays clear";
  }
}

// Flash programmed through the LM3S controller persists in the flash file and is
// there again for the next daemon.
TEST(ZusimFlashFile, ProgrammedWordSurvivesRestart) {
  const std::string flash = simtest::test_dir() + "/flash.bin";
  constexpr uint32_t kFma = 0x400FD000, kFmd = 0x400FD004, kFmc = 0x400FD008;
  {
    Session s;
    ASSERT_TRUE(s.start({"--chip", "LM3S6432", "--flash-file", flash})) << s.zusim.output();
    SimClient& c = s.client;
    ASSERT_TRUE(power_up(c));
    c.exchange(wire::cat({swd_write_word(0xE000EDF0, 0xA05F0003), swd_write_word(kFma, 0x400),
                          swd_write_word(kFmd, 0x13572468), swd_write_word(kFmc, 0xA4420001)}),
               0);
    int polls = 0;
    while (read_word(c, kFmc) & 1u) ASSERT_LT(++polls, 1000) << "programming never ends";
    EXPECT_EQ(read_word(c, 0x400), 0x13572468u);
    EXPECT_EQ(s.zusim.stop(), 0);
  }
  std::string bytes = read_file(flash);
  ASSERT_GE(bytes.size(), 0x404u);
  EXPECT_EQ(bytes.substr(0x400, 4), std::string("\x68\x24\x57\x13", 4));
  Session again;
  ASSERT_TRUE(again.start({"--chip", "LM3S6432", "--flash-file", flash})) << again.zusim.output();
  SimClient& c = again.client;
  ASSERT_TRUE(power_up(c));
  EXPECT_EQ(read_word(c, 0x400), 0x13572468u);
}
