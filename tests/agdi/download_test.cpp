// Flash download passes through the simulated host: what each erase mode
// does, images no algorithm covers, and a host without a callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "session_fixture.h"

namespace agdi_test {
namespace {

bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

using DownloadTest = SessionTest;

std::vector<uint8_t> flash(agdi_host::Host& h, uint32_t addr, uint32_t len) {
  std::vector<uint8_t> b(len);
  agdi_addr a{addr, 0};
  h.drv.AG_MemAcc(1, b.data(), &a, len);
  return b;
}

TEST_F(DownloadTest, EraseModes) {
  startSession();
  downloadBlinky();
  const std::vector<uint8_t> image = read_bytes(std::string(AGDI_TARGET_DIR) + "/blinky.bin");
  const size_t before = prompts().size();

  // Mode 0 with an image: nothing erased, no bar shown, the window closes.
  const agdi_host::Host::StartAnswers again = startDebugging(options(" --erase=0"));
  ASSERT_EQ(again.enumerate, 7u);
  ASSERT_EQ(again.features, 0u);
  host_.image = {{0x400, std::vector<uint8_t>(16, 0x11)}};
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u);
  std::vector<std::string> p = prompts();
  ASSERT_GT(p.size(), before);
  EXPECT_EQ(p.back(), "progress close");
  EXPECT_FALSE(has(std::vector<std::string>(p.begin() + before, p.end()), "progress 1 "));
  EXPECT_EQ(flash(host_, 0, static_cast<uint32_t>(image.size())), image);

  // An empty image erases the whole device, whatever the mode.
  host_.image.clear();
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u);
  EXPECT_EQ(flash(host_, 0, static_cast<uint32_t>(image.size())), std::vector<uint8_t>(image.size(), 0xFF));
  EXPECT_EQ(flash(host_, 0x17FF0, 16), std::vector<uint8_t>(16, 0xFF));
  EXPECT_TRUE(host_.commands.empty());
}

TEST_F(DownloadTest, ImageBeyondEveryAlgorithmFailsAndDisconnects) {
  startSession();
  // The last 16 bytes lie past the 96 KB the algorithm covers.
  host_.image = {{0x17FF0, std::vector<uint8_t>(32, 0x22)}};
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 1u);
  EXPECT_TRUE(has(prompts(), "box Tarvex-Driver warning: Error:Flash download error found! \\r\\n"));
  EXPECT_FALSE(has(host_.printed, "Programming Done:"));
}

TEST_F(DownloadTest, PlainAlgorithmProgramsAndVerifiesByReadingBack) {
  // An algorithm without EraseChip and Verify; chunks smaller than a page.
  startSession(" --driver=\"" + plainFlm_ + "\"");
  host_.chunkSize = 300;
  std::vector<uint8_t> data(1500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  host_.image = {{0x2010, data}};
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u);
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u);
  EXPECT_EQ(flash(host_, 0x2010, static_cast<uint32_t>(data.size())), data);
  EXPECT_TRUE(has(host_.printed, "Verify Done."));
}

TEST_F(DownloadTest, WithoutCallbackTheDownloadFails) {
  ASSERT_TRUE(startSim()) << sim_.output();
  const agdi_host::Host::StartAnswers a = startDebugging(options(), false);
  ASSERT_EQ(a.enumerate, 7u);
  EXPECT_EQ(a.features, 0u);
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 1u);
  EXPECT_TRUE(has(prompts(), "Error:Flash download error found!"));
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
}

// The shipped database lists a toolkit-format image, which the algorithm runner
// cannot use; with the user's FLM after it, every pass fails naming that entry
// (and touches no flash); once it is removed, the FLM alone downloads.
TEST_F(DownloadTest, UnusableListEntryIsNamedInTheError) {
  const std::string toolkit = std::string(TARVEX_BIN_DIR) + "/lm3s_96k_algo.elf";
  const std::string fixed = "setcontext --link-name=\"ZulinkEx\" --link-clk=1000000 --debug-port=0 --reset=2 "
                            "--ifrun=0 --erase=2 --cache-code=0 --ifverify=1 --con-opt=0";
  // A new project: the list comes from the device.
  ASSERT_TRUE(startSim()) << sim_.output();
  host_.initItems();
  char buf[2048];
  std::snprintf(buf, sizeof buf, "%s", fixed.c_str());
  const std::string module = agdi_host::Host::modulePath(root_);
  agdi_uv3cap_info info{module.c_str(), sizeof buf, buf, project_.c_str()};
  ASSERT_EQ(host_.drv.DllUv3Cap(110, &info), 1u);
  ASSERT_NE(std::string(buf).find("--driver=\"" + toolkit + "\""), std::string::npos) << buf;

  const std::vector<uint8_t> image = read_bytes(std::string(AGDI_TARGET_DIR) + "/blinky.bin");
  for (const char* mode : {"2", "1"}) {
    SCOPED_TRACE(std::string("erase mode ") + mode);
    const agdi_host::Host::StartAnswers a =
        startDebugging(fixed + " --erase=" + mode + " --driver=\"" + toolkit + "\" --driver=\"" + flm_ + "\"");
    ASSERT_EQ(a.enumerate, 7u);
    ASSERT_EQ(a.features, 0u);
    host_.image = {{0, image}};
    const size_t before = prompts().size();
    EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 1u);
    const std::vector<std::string> p = prompts();
    ASSERT_GT(p.size(), before);
    EXPECT_TRUE(has(std::vector<std::string>(p.begin() + before, p.end()),
                    "Error:Flash Erase error found! \\r\\nFailed to parse flash driver file: " + toolkit))
        << read_text(dir_ + "/prompt.log");
    host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr);
  }
  const agdi_host::Host::StartAnswers a =
      startDebugging(fixed + " --driver=\"" + toolkit + "\" --driver=\"" + flm_ + "\"");
  ASSERT_EQ(a.enumerate, 7u);
  const size_t before = prompts().size();
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 1u);
  const std::vector<std::string> p = prompts();
  EXPECT_TRUE(has(std::vector<std::string>(p.begin() + before, p.end()),
                  "Error:Flash download error found! \\r\\nFailed to parse flash driver file: " + toolkit));
  host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr);

  // Removed from the list: the FLM erases and programs.
  ASSERT_EQ(startDebugging(fixed + " --driver=\"" + flm_ + "\"").features, 0u);
  downloadBlinky();
  EXPECT_EQ(flash(host_, 0, static_cast<uint32_t>(image.size())), image);
}

// A bulk OUT lost while the algorithm programs, verify off: the download either
// fails with the driver's error or leaves the image in flash; never "Programming
// Done" over a wrong page.
TEST_F(DownloadTest, TransferLostWhileProgrammingIsNeverReportedDone) {
  const std::vector<uint8_t> blinky = read_bytes(std::string(AGDI_TARGET_DIR) + "/blinky.bin");
  std::vector<uint8_t> tail(20000);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  int failures = 0;
  for (int n : {531, 570, 583, 622, 700, 739}) {
    SCOPED_TRACE("drop-out:" + std::to_string(n));
    const std::string flashFile = dir_ + "/flash-" + std::to_string(n) + ".bin";
    ASSERT_TRUE(startSim({"--flash-file", flashFile, "--fault", "drop-out:" + std::to_string(n)})) << sim_.output();
    host_.printed.clear();
    const agdi_host::Host::StartAnswers a = startDebugging(options(" --ifverify=0"));
    ASSERT_EQ(a.enumerate, 7u);
    ASSERT_EQ(a.features, 0u);
    host_.image = {{0, blinky}, {0x800, tail}};
    const size_t before = prompts().size();
    const uint32_t erased = host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr);
    const uint32_t loaded = erased == 0 ? host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr) : 1;
    host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr);
    sim_.stop();
    const std::vector<uint8_t> flash = read_bytes(flashFile);
    ASSERT_GE(flash.size(), 0x800 + tail.size());
    const bool holds = std::equal(blinky.begin(), blinky.end(), flash.begin()) &&
                       std::equal(tail.begin(), tail.end(), flash.begin() + 0x800);
    const std::vector<std::string> p = prompts();
    const std::vector<std::string> boxes(p.begin() + before, p.end());
    if (loaded == 0) {
      EXPECT_TRUE(holds) << "download answered done with wrong flash";
      EXPECT_TRUE(has(host_.printed, "Programming Done:"));
    } else {
      ++failures;
      EXPECT_FALSE(has(host_.printed, "Programming Done:"));
      EXPECT_TRUE(has(boxes, erased == 0 ? "Error:Flash download error found!" : "Error:Flash Erase error found!"));
    }
  }
  EXPECT_GT(failures, 0) << "no drop-out hit the download";
}

}  // namespace
}  // namespace agdi_test
